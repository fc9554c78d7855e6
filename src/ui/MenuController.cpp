#include "ui/MenuController.h"

#include "data/KeychainService.h"
#include "data/NetworkRecord.h"
#include "extension/NibLoader.h"
#include "platform/Bundle.h"
#include "platform/Images.h"
#include "platform/MenuPositions.h"
#include "platform/ToolProcess.h"
#include "resources/KeyConstants.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/LiFiView.h"
#include "ui/view/ListMenuItem.h"
#include "ui/view/StatusView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <cstdio>
#include <cstring>

#ifndef LIFI_BEAMCTL_PATH
#define LIFI_BEAMCTL_PATH "/usr/local/bin/beamctl"
#endif

using namespace std::chrono_literals;

namespace {
// A tool that does not finish by then is killed: the menu must never hang on it.
constexpr auto kToolTimeLimit = 10s;
// A password attempt is given up after this many "not connected" polls beyond the first.
constexpr qint64 kFailedPollsBeforeForgetting = 10;
// No answer of the tool comes near this (ten thousand networks take about 1 MiB): a tool that
// writes more is stopped, and its answer counts as empty rather than filling the memory.
constexpr qsizetype kToolOutputLimit = 8 * 1024 * 1024;
// More rows than this cannot be read in a menu, and building them would stall every tick: the
// strongest networks are shown, in the tool's order.
constexpr qsizetype kMaxRows = 200;

QJsonArray strongestInToolOrder(const QJsonArray &list, qsizetype count)
{
    if (list.size() <= count)
        return list;
    QList<qsizetype> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    QList<qint64> strengths(list.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        strengths[i] = NetworkRecord::strength(list.at(i).toObject());
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return strengths.at(a) > strengths.at(b); });
    order.resize(count);
    std::sort(order.begin(), order.end());
    QJsonArray kept;
    for (qsizetype i : order)
        kept.append(list.at(i));
    return kept;
}
} // namespace

MenuController::MenuController(QObject *parent)
    : QObject(parent)
    , liFiItem(std::make_unique<QSystemTrayIcon>())
{
}

MenuController::~MenuController() = default;

void MenuController::start()
{
    // Every start first drops whatever link the adapter has.
    beamctl({Key::Beamctl::k_disconnect});
    resetSelectedLiFiName();
    connectToLaunch();

    timer = new QTimer(this);
    timer->setInterval(std::chrono::seconds(Key::Timer::k_LookingForLiFi));
    connect(timer, &QTimer::timeout, this, [this] { refreshListLiFi(timer); });
    timer->start();

    passWordWindow = std::make_unique<PassWordWindow>();
    passWordWindow->delegate = this;
    disconnectWindow = std::make_unique<DisconnectWindow>();
    disconnectWindow->delegate = this;

    bundle = Bundle::mainBundle();

    // The launch join is not counted as an attempt.
    isConnectedAttempt = false;
    nbLiFiConnectStatus = 0;
}

void MenuController::awakeFromNib()
{
    Q_ASSERT_X(headerMenuItem, "MenuController", "the header item is not connected");
    liFiItem->setIcon(Images::iconNamed(Key::PictureName::k_IconMenu));
    liFiItem->setToolTip(QStringLiteral("LiFi"));
    // Never a context menu of the tray's own: trays that draw menus themselves drop the rows.
    connect(liFiItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context
                    || reason == QSystemTrayIcon::MiddleClick)
                    popUpMenu();
            });
    liFiItem->show();
    MenuPositions::setItemView(headerMenuItem, statusView);
}

void MenuController::popUpMenu()
{
    if (!liFiMenu)
        return;
#ifdef Q_OS_MACOS
    const QPoint at = liFiItem->geometry().bottomLeft();
#else
    const QPoint at = QCursor::pos();
#endif
    liFiMenu->popup(at);
}

void MenuController::refreshListLiFi(QTimer *)
{
    // A keychain wait runs a local event loop, where the timer still fires: no tick may start
    // inside an operation that is waiting for the keychain. The next tick comes two seconds later.
    if (KeychainService::isBusy())
        return;
    getStatus();
    getList();
}

void MenuController::resetSelectedLiFiName()
{
    setSelectedLiFi(QString());
}

QString MenuController::selectedLiFi()
{
    return QSettings().value(Key::Value::k_selectedLiFi).toString();
}

void MenuController::setSelectedLiFi(const QString &name)
{
    // Stored as text, "" included: clearing never removes the key.
    QSettings().setValue(Key::Value::k_selectedLiFi, name.isNull() ? QStringLiteral("") : name);
}

QString MenuController::toolPath()
{
    const QString fromEnvironment = qEnvironmentVariable("BEAMCTL_PATH");
    return fromEnvironment.isEmpty() ? QStringLiteral(LIFI_BEAMCTL_PATH) : fromEnvironment;
}

QString MenuController::beamctl(const QStringList &args)
{
    const QString path = toolPath();
    const ToolProcess::Result result
        = ToolProcess::run(path, args, kToolTimeLimit, kToolOutputLimit);
    if (result.spawnError != 0) {
        // A missing file is reported with code 4, the code that marks the tool as not installed.
        const int code = result.spawnError == ENOENT && !QFile::exists(path) ? 4 : result.spawnError;
        return QStringLiteral("error : %1 -> %2")
            .arg(code)
            .arg(QString::fromLocal8Bit(std::strerror(result.spawnError)));
    }
    if (result.timedOut) {
        std::fprintf(stderr, "lifi-menu: %s %s did not finish within %lld s and was stopped\n",
                     qPrintable(path), qPrintable(args.value(0)),
                     static_cast<long long>(kToolTimeLimit.count()));
        std::fflush(stderr);
    }
    if (result.overflowed) {
        std::fprintf(stderr, "lifi-menu: %s %s wrote more than %lld bytes and was stopped\n",
                     qPrintable(path), qPrintable(args.value(0)),
                     static_cast<long long>(kToolOutputLimit));
        std::fflush(stderr);
        return QStringLiteral("");
    }
    return QString::fromUtf8(result.output);
}

// ---- network list --------------------------------------------------------------------------

void MenuController::getList()
{
    const std::optional<QJsonArray> records
        = NetworkRecord::listFromOutput(beamctl({Key::Beamctl::k_list}));
    if (!records || records->isEmpty()) {
        cleanLifiList();
        return;
    }
    const QJsonArray list = strongestInToolOrder(findDuplicatedSSID(*records), kMaxRows);
    if (!liFiMenu || !bundle)
        qFatal("MenuController: the list needs the menu and the bundle");

    // An open menu keeps its highlight on the same row across the rebuild.
    const qsizetype active
        = liFiMenu->isVisible() ? liFiMenu->actions().indexOf(liFiMenu->activeAction()) : -1;

    cleanLifiList();

    const auto loadRow = [this](const QJsonObject &record) {
        QWidget *view = nullptr;
        try {
            view = NibLoader::view<QWidget>(NibLoader::nibName<LiFiView>(), this, bundle);
        } catch (const NibLoadingFailure &failure) {
            qFatal("MenuController: the row interface file failed to load: %s", failure.what());
        }
        auto *row = qobject_cast<LiFiView *>(view);
        if (!row)
            qFatal("MenuController: the row interface file does not hold a LiFiView");
        row->bindOutlets();
        row->adaptView(record);
        ConnectButton *button = row->connectButton;
        connect(button, &QAbstractButton::clicked, this, [this, button] { connectLiFi(button); });
        return row;
    };

    auto *placeholder = qobject_cast<ListMenuItem *>(
        MenuPositions::itemWithTitle(liFiMenu, Key::Value::k_defaultName));
    if (!placeholder)
        qFatal("MenuController: the menu holds no list placeholder made by makeListMenuItem");
    liFiListMenuItem = placeholder;
    placeholder->setView(loadRow(list.at(0).toObject()));
    for (qsizetype i = 1; i < list.size(); ++i) {
        ListMenuItem *item = makeListMenuItem(QString(), liFiMenu);
        item->setView(loadRow(list.at(i).toObject()));
        MenuPositions::insertItem(liFiMenu, item, int(i + 2));
    }
    nbLiFiDisplay = list.size();

    // An open menu grows with its rows without regard to the screen: once it no longer fits,
    // show it again so that it is fitted and scrolls.
    if (liFiMenu->isVisible()) {
        const QScreen *screen = liFiMenu->screen();
        if (screen && liFiMenu->geometry().bottom() > screen->availableGeometry().bottom())
            liFiMenu->popup(liFiMenu->pos());
    }
    if (active >= 2 && active < 2 + nbLiFiDisplay)
        liFiMenu->setActiveAction(MenuPositions::itemAt(liFiMenu, int(active)));
}

QJsonArray MenuController::findDuplicatedSSID(const QJsonArray &list)
{
    // One pass finds, for every name, its strongest report (the first among equals); a second
    // keeps those in the tool's order. Records without a name are left as they are.
    QHash<QString, qsizetype> strongest;
    strongest.reserve(list.size());
    QList<qint64> strengths(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject record = list.at(i).toObject();
        strengths[i] = NetworkRecord::strength(record);
        if (!NetworkRecord::hasName(record))
            continue;
        const auto known = strongest.find(NetworkRecord::ssid(record));
        if (known == strongest.end())
            strongest.insert(NetworkRecord::ssid(record), i);
        else if (strengths.at(i) > strengths.at(*known))
            *known = i;
    }
    QJsonArray survivors;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject record = list.at(i).toObject();
        if (!NetworkRecord::hasName(record) || strongest.value(NetworkRecord::ssid(record)) == i)
            survivors.append(list.at(i));
    }
    return survivors;
}

void MenuController::cleanLifiList()
{
    if (!liFiMenu)
        qFatal("MenuController: the list needs the menu");
    // Rows 1 to n - 1 sit at 3 onwards; each removal moves the next one up.
    for (qint64 i = 1; i < nbLiFiDisplay; ++i)
        MenuPositions::removeItemAt(liFiMenu, 3);
    if (nbLiFiDisplay > 0) {
        MenuPositions::removeItemAt(liFiMenu, 2);
        MenuPositions::insertItem(liFiMenu, makeListMenuItem(Key::Value::k_defaultName, liFiMenu),
                                  2);
    }
    nbLiFiDisplay = 0;
}

ListMenuItem *MenuController::makeListMenuItem(const QString &title, QObject *parent)
{
    auto *item = new ListMenuItem(parent);
    item->setText(title);
    // The menu triggers its current item on Enter: for a row that is its connect button's click.
    connect(item, &QAction::triggered, this, [this, item] {
        const auto *row = qobject_cast<LiFiView *>(item->view());
        if (row && row->connectButton)
            row->connectButton->click();
        else
            connectLiFi(item);
    });
    return item;
}

// ---- status --------------------------------------------------------------------------------

void MenuController::getStatus()
{
    const QString status = beamctl({Key::Beamctl::k_status});
    const QByteArray line = status.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);

    // Shown only while connected; set once per poll, since every change re-lays out an open menu.
    disconnnectMenuItem->setVisible(status == Key::LiFiStatus::k_ASSOCIATED);
    if (status == Key::LiFiStatus::k_ASSOCIATED) {
        isSavedPassWord = false;
        showHeader(Key::LiFiStates::k_On, Key::PictureName::k_roundGreen);
        if (!SSIDtoConnect.isEmpty()) {
            setSelectedLiFi(SSIDtoConnect);
            SSIDtoConnect = QString();
        }
        isConnectedAttempt = false;
        nbLiFiConnectStatus = 0;
    } else if (status == Key::LiFiStatus::k_DISASSOCIATED) {
        if (isSavedPassWord) {
            if (isConnectedAttempt && nbLiFiConnectStatus >= kFailedPollsBeforeForgetting) {
                // The password keeps failing: forget it, and the choice with it.
                removePassword(selectedLiFi());
                isSavedPassWord = false;
                isConnectedAttempt = false;
                nbLiFiConnectStatus = 0;
                resetSelectedLiFiName();
            } else if (isConnectedAttempt) {
                ++nbLiFiConnectStatus;
            } else {
                resetSelectedLiFiName();
            }
        }
        showHeader(Key::LiFiStates::k_Off, Key::PictureName::k_roundRed);
    } else if (status == Key::LiFiStatus::k_AUTHENTICATED
               || status == Key::LiFiStatus::k_ASSOCIATION_REQUESTED
               || status == Key::LiFiStatus::k_AUTHENTICATION_REQUESTED) {
        showHeader(Key::LiFiStates::k_Other, Key::PictureName::k_roundOrange);
    } else {
        showHeader(Key::LiFiStates::k_Off, Key::PictureName::k_roundRed);
        statusError(status);
    }
}

void MenuController::showHeader(const QString &text, const QString &imageName)
{
    statusView->update(text, imageName);
    liFiItem->setToolTip(text);
}

void MenuController::statusError(const QString &status)
{
    if (!status.contains(Key::Error::k_beamctlInstall))
        return;
    // Without the tool there is nothing to poll: stop for good and say so.
    if (timer) {
        timer->stop();
        delete timer;
    }
    timer = nullptr;
    errorWindow = std::make_unique<ErrorWindow>();
    errorWindow->delegate = this;
    errorWindow->showWindow();
    if (errorWindow->window())
        errorWindow->setFloating(true);
}

// ---- launch join ---------------------------------------------------------------------------

void MenuController::connectToLaunch()
{
    const std::optional<QJsonArray> scanned
        = NetworkRecord::listFromOutput(beamctl({Key::Beamctl::k_list}));
    if (!scanned || scanned->isEmpty()) {
        isSavedPassWord = false;
        return;
    }
    // The first usable network in the tool's order: an open one, or one with a kept password.
    const QJsonArray networks = findDuplicatedSSID(*scanned);
    for (const QJsonValue &value : networks) {
        const QJsonObject record = value.toObject();
        const QString ssid = NetworkRecord::ssid(record);
        if (NetworkRecord::isOpen(record)) {
            SSIDtoConnect = ssid;
            beamctl({Key::Beamctl::k_connect, ssid});
            isConnectedAttempt = true;
            nbLiFiConnectStatus = 0;
            setSelectedLiFi(ssid);
            return;
        }
        const QString password = getPassword(ssid);
        if (!password.isEmpty()) {
            isSavedPassWord = true;
            SSIDtoConnect = ssid;
            beamctl({Key::Beamctl::k_connect, ssid, password});
            isConnectedAttempt = true;
            nbLiFiConnectStatus = 0;
            setSelectedLiFi(ssid);
            return;
        }
    }
}

// ---- user actions --------------------------------------------------------------------------

namespace {
QString titleOf(const QObject *sender)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(sender))
        return button->text();
    if (const auto *item = qobject_cast<const QAction *>(sender))
        return item->text();
    return QString();
}

qint64 tagOf(const QObject *sender)
{
    return sender ? sender->property("tag").toLongLong() : 0;
}
} // namespace

void MenuController::closeMenu()
{
    // A dialog cannot take the keyboard while the menu still holds it.
    if (liFiMenu)
        liFiMenu->hide();
}

void MenuController::endAttempt()
{
    isConnectedAttempt = false;
    nbLiFiConnectStatus = 0;
    isSavedPassWord = false;
}

void MenuController::disconnectLiFi(QObject *sender)
{
    Q_UNUSED(sender);
    closeMenu();
    disconnectWindow->close();
    passWordWindow->close();
    beamctl({Key::Beamctl::k_disconnect});
    // The user left on purpose: the failures that follow must not count against the password.
    endAttempt();
    resetSelectedLiFiName();
    getList();
}

void MenuController::connectLiFi(QObject *sender)
{
    closeMenu();
    disconnectWindow->close();
    passWordWindow->close();
    const QString stored = selectedLiFi();
    const QString name = titleOf(sender);
    const qint64 tag = tagOf(sender); // read now: the rebuild below replaces the sender's row

    if (name != Key::Value::k_defaultName && name != stored) {
        setSelectedLiFi(name);
        getList();
        if (tag <= 1) {
            const QString password = getPassword(name);
            if (password.isEmpty()) {
                passWordWindow->title = name;
                passWordWindow->showWindow();
                if (passWordWindow->window())
                    passWordWindow->setFloating(true);
                passWordWindow->refreshWindow();
            } else {
                connectToLifi(name, password);
            }
        } else {
            connectToLifi(name);
        }
    } else if (name == stored) {
        disconnectWindow->title = name;
        disconnectWindow->showWindow();
        disconnectWindow->refreshWindow();
        if (disconnectWindow->window())
            disconnectWindow->setFloating(true);
    }
}

void MenuController::connectToLifi(const QString &ssid)
{
    SSIDtoConnect = ssid;
    isSavedPassWord = false;
    beamctl({Key::Beamctl::k_disconnect});
    beamctl({Key::Beamctl::k_connect, ssid});
    isConnectedAttempt = true;
    nbLiFiConnectStatus = 0;
}

void MenuController::connectToLifi(const QString &ssid, const QString &pswd)
{
    SSIDtoConnect = ssid;
    beamctl({Key::Beamctl::k_disconnect});
    beamctl({Key::Beamctl::k_connect, ssid, pswd});
    isConnectedAttempt = true;
    nbLiFiConnectStatus = 0;
    isSavedPassWord = true;
    getStatus();
}

void MenuController::passwordDidUpdate(const QString &password, const QString &ssid, bool isSaved)
{
    if (isSaved)
        savePassword(ssid, password);
    connectToLifi(ssid, password);
}

void MenuController::closePassword()
{
    passWordWindow->close();
    getList();
}

void MenuController::cancelDisconnect()
{
    disconnectWindow->close();
}

void MenuController::didDisconnect()
{
    beamctl({Key::Beamctl::k_disconnect});
    endAttempt();
    resetSelectedLiFiName();
    getList();
    disconnectWindow->close();
}

void MenuController::closeError()
{
    QCoreApplication::exit(0);
}

// ---- passwords -----------------------------------------------------------------------------

void MenuController::savePassword(const QString &ssid, const QString &pswd)
{
    // Look first: a network keeps one item, so an existing one (even an empty one) is replaced.
    if (KeychainService::loadPassword(Key::Chain::k_service, ssid))
        KeychainService::updatePassword(Key::Chain::k_service, ssid, pswd);
    else
        KeychainService::savePassword(Key::Chain::k_service, ssid, pswd);
}

QString MenuController::getPassword(const QString &ssid)
{
    return KeychainService::loadPassword(Key::Chain::k_service, ssid).value_or(QStringLiteral(""));
}

void MenuController::removePassword(const QString &ssid)
{
    // The status poll passes the stored choice, which may be "": then the network being joined.
    KeychainService::removePassword(Key::Chain::k_service, ssid.isEmpty() ? SSIDtoConnect : ssid);
}
