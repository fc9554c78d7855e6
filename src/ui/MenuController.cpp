#include "ui/MenuController.h"

#include "core/LinkStatus.h"
#include "data/KeychainService.h"
#include "data/NetworkRecord.h"
#include "data/Preferences.h"
#include "extension/NibLoader.h"
#include "extension/Bundle.h"
#include "platform/DBusMenuExporter.h"
#include "ui/pictures/Images.h"
#include "platform/OperationQueue.h"
#include "platform/TrayItem.h"
#include "resources/KeyConstants.h"
#include "ui/NetworkRows.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/LiFiView.h"
#include "ui/view/ListMenuItem.h"
#include "ui/view/StatusView.h"
#include "ui/view/ViewClasses.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

namespace {
// More rows than this cannot be read in a menu: the strongest networks are shown, in the tool's
// order.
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

// No state word comes near this: a longer reply is cut, so that a tool gone wrong cannot flood
// standard output (every reply is written there, every two seconds).
constexpr qsizetype kPrintedReplyLimit = 4096;

// A reply as it is written on standard output: as it is, but cut past the limit, and with every
// control character other than its final line end shown escaped, so that nothing in it reaches a
// terminal as a command (a title change, a cleared screen).
QString printable(const QString &reply)
{
    const bool cut = reply.size() > kPrintedReplyLimit;
    const QStringView kept = QStringView(reply).left(kPrintedReplyLimit);
    const bool endsLine = !cut && kept.endsWith(u'\n');
    const QStringView body = endsLine ? kept.chopped(1) : kept;
    QString shown;
    shown.reserve(body.size() + 16);
    for (const QChar c : body) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    if (cut)
        shown += QStringLiteral("... [%1 more characters not shown]").arg(reply.size() - kPrintedReplyLimit);
    if (endsLine)
        shown += u'\n';
    return shown;
}

qint64 tagOf(const QObject *sender)
{
    return sender ? sender->property("tag").toLongLong() : 0;
}
} // namespace

MenuController::MenuController(ToolQueue::Runner runner, QObject *parent)
    : QObject(parent)
    , liFiItem(std::make_unique<QSystemTrayIcon>())
    , m_tools(new ToolQueue(std::move(runner), this))
    , m_watch(new LinkWatch(this))
    , m_operations(new OperationQueue(this))
    , m_tray(new TrayItem(liFiItem.get(), this))
{
    ViewClasses::registerAll();
    connect(m_operations, &OperationQueue::idle, this, [this] {
        // A tick that came during an operation runs now, once.
        if (m_tickHeld && timer && timer->isActive()) {
            m_tickHeld = false;
            tick();
            return;
        }
        m_tickHeld = false;
        if (isIdle())
            emit idle();
    });
}

MenuController::~MenuController() = default;

bool MenuController::isIdle() const
{
    return !m_operations->isBusy() && m_tools->isIdle() && !m_tray->isLookingForHost();
}

void MenuController::perform(std::function<void(Then done)> operation)
{
    m_operations->run(std::move(operation));
}

void MenuController::start()
{
    passWordWindow = std::make_unique<PassWordWindow>();
    passWordWindow->delegate = this;
    // The dialog's answers take their turn among the other operations.
    passWordWindow->actionRunner = [this](std::function<void()> action) {
        perform([action](Then done) {
            action();
            done();
        });
    };
    disconnectWindow = std::make_unique<DisconnectWindow>();
    disconnectWindow->delegate = this;
    bundle = Bundle::mainBundle();

    timer = new QTimer(this);
    timer->setInterval(std::chrono::seconds(Key::Timer::k_LookingForLiFi));
    connect(timer, &QTimer::timeout, this, [this] { refreshListLiFi(timer); });

    m_startingUp = true;
    perform([this](Then done) {
        // Every start first drops whatever link the adapter has.
        beamctl({Key::Beamctl::k_disconnect});
        m_watch->linkDropped();
        resetSelectedLiFiName();
        connectToLaunch([this, done] {
            m_startingUp = false;
            // The first tick comes two seconds after the start-up is done.
            if (timer && !m_timerStarted) {
                m_timerStarted = true;
                timer->start();
            }
            done();
        });
    });
}

void MenuController::awakeFromNib()
{
    Q_ASSERT_X(headerMenuItem, "MenuController", "the header item is not connected");
    if (!liFiMenu || !liFiListMenuItem || !listEndMenuItem)
        qFatal("MenuController: the menu, its list placeholder or the end of the list is missing");
    m_rows = new NetworkRows(
        liFiMenu, liFiListMenuItem, listEndMenuItem,
        [this](const QJsonObject &record, bool chosen) {
            QWidget *view = nullptr;
            try {
                view = NibLoader::view<QWidget>(NibLoader::nibName<LiFiView>(), this, bundle);
            } catch (const NibLoadingFailure &failure) {
                qFatal("MenuController: the row interface file failed to load: %s",
                       failure.what());
            }
            auto *row = qobject_cast<LiFiView *>(view);
            if (!row)
                qFatal("MenuController: the row interface file does not hold a LiFiView");
            row->bindOutlets();
            row->adaptView(record, chosen);
            ConnectButton *button = row->connectButton;
            connect(button, &QAbstractButton::clicked, this, [this, button] { connectLiFi(button); });
            ListMenuItem *item = makeListMenuItem(QString(), liFiMenu);
            item->setView(row);
            return item;
        },
        this);
    connect(m_rows, &NetworkRows::countChanged, this,
            [this](qsizetype count) { nbLiFiDisplay = count; });
    // The Disconnect item waits for the menu to close too, so that no row moves under the pointer.
    connect(liFiMenu, &QMenu::aboutToHide, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (m_pendingDisconnectVisible >= 0 && liFiMenu && !liFiMenu->isVisible()) {
                const bool visible = m_pendingDisconnectVisible == 1;
                m_pendingDisconnectVisible = -1;
                setDisconnectVisible(visible);
            }
        });
    });

    m_tray->setIcon(Images::iconNamed(Key::PictureName::k_IconMenu));
    m_tray->setToolTip(QStringLiteral("LiFi"), QString());
    // Never a context menu of the tray's own: trays that draw menus themselves from
    // setContextMenu drop the rows. Where the host draws the menu, the tray item exports it
    // whole, and this icon is not shown.
    connect(liFiItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context
                    || reason == QSystemTrayIcon::MiddleClick)
                    popUpMenu();
            });
    connect(m_tray, &TrayItem::shown, this, [this] {
        if (m_tray->exportedMenu()) {
            m_rows->setItemsExported(true);
            exportHeaderDot();
        }
        if (isIdle())
            emit idle();
    });
    // Tray hosts come and go: the items carry what a host draws only while one does.
    connect(m_tray, &TrayItem::hostChanged, this, [this] {
        m_rows->setItemsExported(m_tray->exportedMenu() != nullptr);
        exportHeaderDot();
    });
    // A host that does not open the exported menu itself asks for ours where it was clicked.
    connect(m_tray, &TrayItem::activated, this, [this](const QPoint &at) { popUpMenu(at); });
    // The header only tells; a host draws it in full colour all the same, its dot included.
    if (headerMenuItem)
        headerMenuItem->setProperty(DBusMenuExporter::k_inert, true);
    // What a screen reader hears of a row says "connected" only while the link is up on it.
    m_rows->setLinkedNetwork([this] {
        return m_watch->state() == LinkWatch::State::On ? m_watch->network() : QString();
    });
    m_tray->show(liFiMenu);
    headerMenuItem->setView(statusView);
}

void MenuController::popUpMenu(std::optional<QPoint> where)
{
    // A Wayland desktop has no place for a free-standing menu: there the tray host draws the
    // exported one.
    if (!liFiMenu || QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
#ifdef Q_OS_MACOS
    const QPoint at = where.value_or(liFiItem->geometry().bottomLeft());
#else
    const QPoint at = where.value_or(QCursor::pos());
#endif
    liFiMenu->popup(at);
}

void MenuController::refreshListLiFi(QTimer *)
{
    // An operation that waits for the keychain lets the tick run beside it.
    if (m_keychainWaits > 0 && m_operations->isBusy() && !m_tickBeside) {
        m_tickBeside = true;
        runTick([this] {
            m_tickBeside = false;
            const QList<Then> resume = std::exchange(m_afterTick, {});
            for (const Then &then : resume)
                then();
            if (m_tickHeld && resume.isEmpty() && m_keychainWaits > 0) {
                m_tickHeld = false;
                refreshListLiFi(timer);
            }
        });
        return;
    }
    // A tick never starts inside another operation, nor while the last tick is still under way:
    // it is held back and runs once they are done (at most one waits).
    if (m_operations->isBusy()) {
        m_tickHeld = true;
        return;
    }
    tick();
}

void MenuController::tick()
{
    perform([this](Then done) { runTick(done); });
}

void MenuController::runTick(Then done)
{
    getStatus([this, done] { getList(done); });
}

template<typename... Args>
std::function<void(Args...)> MenuController::afterKeychain(std::type_identity_t<std::function<void(Args...)>> then)
{
    ++m_keychainWaits;
    // The start-up's ticks begin while its keychain look-ups wait: the header and the list do not
    // wait for an unlock prompt.
    if (m_startingUp && timer && !m_timerStarted) {
        m_timerStarted = true;
        timer->start();
    }
    return [this, then](Args... args) {
        keychainAnswered([then, args...] { then(args...); });
    };
}

void MenuController::keychainAnswered(Then resume)
{
    --m_keychainWaits;
    if (m_tickBeside)
        m_afterTick.append(std::move(resume));
    else
        resume();
}

void MenuController::resetSelectedLiFiName()
{
    Preferences::setSelectedLiFi(QStringLiteral(""));
}

void MenuController::beamctl(const QStringList &args, Reply reply)
{
    m_tools->enqueue(args, this, std::move(reply));
}

// ---- network list --------------------------------------------------------------------------

void MenuController::getList(Then then)
{
    beamctl({Key::Beamctl::k_list}, [this, then](const QString &output) {
        // The same answer as last time gives the same rows: only the check mark may have moved.
        if (output != m_lastListText || m_lastListText.isNull()) {
            m_lastListText = output;
            const std::optional<QJsonArray> records = NetworkRecord::listFromOutput(output);
            m_lastList = records && !records->isEmpty()
                ? strongestInToolOrder(findDuplicatedSSID(*records), kMaxRows)
                : QJsonArray();
        }
        if (m_lastList.isEmpty()) {
            cleanLifiList();
        } else {
            m_rows->show(m_lastList, Preferences::selectedLiFi());
        }
        // The joined network's strength may have changed band.
        if (m_watch->state() == LinkWatch::State::On)
            refreshTrayIcon();
        if (then)
            then();
    });
}

QJsonArray MenuController::findDuplicatedSSID(const QJsonArray &list)
{
    // One pass finds, for every name, its strongest report (the first among equals); a second
    // keeps those in the tool's order. Records without a name are left as they are. Each record
    // is read once.
    QHash<QString, qsizetype> strongest;
    strongest.reserve(list.size());
    QList<qint64> strengths(list.size());
    QList<QString> names(list.size());
    QList<bool> named(list.size(), false);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject record = list.at(i).toObject();
        strengths[i] = NetworkRecord::strength(record);
        const QJsonValue name = record.value(Key::Json::k_SSID);
        if (!name.isString())
            continue;
        named[i] = true;
        names[i] = name.toString();
        const auto known = strongest.find(names.at(i));
        if (known == strongest.end())
            strongest.insert(names.at(i), i);
        else if (strengths.at(i) > strengths.at(*known))
            *known = i;
    }
    QJsonArray survivors;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!named.at(i) || strongest.value(names.at(i)) == i)
            survivors.append(list.at(i));
    }
    return survivors;
}

void MenuController::cleanLifiList()
{
    if (!m_rows)
        qFatal("MenuController: the list needs the menu");
    m_rows->show(QJsonArray(), Preferences::selectedLiFi());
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

void MenuController::getStatus(Then then)
{
    beamctl({Key::Beamctl::k_status}, [this, then](const QString &status) {
        const QByteArray line = printable(status).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        applyStatus(status, then);
    });
}

void MenuController::applyStatus(const QString &status, Then then)
{
    const auto finish = [then] {
        if (then)
            then();
    };
    const LinkStatus::Reply reply = LinkStatus::classify(status);
    const bool connected = reply == LinkStatus::Reply::Connected;
    // Shown only while connected; set once per poll, since every change re-lays out the menu.
    setDisconnectVisible(connected);
    switch (reply) {
    case LinkStatus::Reply::Connected: {
        m_watch->polled(status, attempt.SSIDtoConnect.isEmpty() ? Preferences::selectedLiFi()
                                                                : attempt.SSIDtoConnect);
        const QString joined = attempt.connectedSeen();
        showHeader(Key::LiFiStates::k_On, Key::PictureName::k_roundGreen);
        if (!joined.isEmpty())
            Preferences::setSelectedLiFi(joined);
        break;
    }
    case LinkStatus::Reply::NotConnected: {
        const QString joining = attempt.SSIDtoConnect;
        const ConnectionAttempt::Verdict verdict = attempt.notConnectedSeen();
        if (verdict == ConnectionAttempt::Verdict::GiveUp) {
            // The password keeps failing: forget it, and the choice with it. It is the password
            // of the network being joined, whatever the user has clicked since. The deletion is
            // started, not waited for: the poll goes on whatever the keychain takes.
            removePassword(joining);
            attempt.givenUp();
            resetSelectedLiFiName();
            m_watch->gaveUp();
        } else if (verdict == ConnectionAttempt::Verdict::ChoiceCleared) {
            m_watch->polled(status, Preferences::selectedLiFi());
            resetSelectedLiFiName();
            showHeader(Key::LiFiStates::k_Off, Key::PictureName::k_roundRed);
            break;
        }
        m_watch->polled(status, Preferences::selectedLiFi());
        showHeader(Key::LiFiStates::k_Off, Key::PictureName::k_roundRed);
        break;
    }
    case LinkStatus::Reply::InProgress:
        m_watch->polled(status, Preferences::selectedLiFi());
        showHeader(Key::LiFiStates::k_Other, Key::PictureName::k_roundOrange);
        break;
    case LinkStatus::Reply::Other:
        m_watch->polled(status, Preferences::selectedLiFi());
        showHeader(Key::LiFiStates::k_Off, Key::PictureName::k_roundRed);
        statusError(status);
        break;
    }
    finish();
}

void MenuController::setDisconnectVisible(bool visible)
{
    if (!disconnnectMenuItem)
        return;
    if (liFiMenu && liFiMenu->isVisible()) {
        m_pendingDisconnectVisible = visible ? 1 : 0;
        return;
    }
    m_pendingDisconnectVisible = -1;
    if (disconnnectMenuItem->isVisible() != visible)
        disconnnectMenuItem->setVisible(visible);
}

void MenuController::showHeader(const QString &text, const QString &imageName)
{
    // The state comes as one of Key::LiFiStates, in English; it is shown in the user's language.
    const QString shown = QCoreApplication::translate("LiFiStates", qUtf8Printable(text));
    statusView->update(shown, imageName);
    // The header's item says it too: screen readers read items, and trays that draw the menu
    // themselves show the item's own text.
    if (headerMenuItem && headerMenuItem->text() != shown)
        headerMenuItem->setText(shown);
    m_headerImageName = imageName;
    exportHeaderDot();
    // The tray tells the state too, and which network it is about.
    m_tray->setToolTip(shown, m_watch->network());
    refreshTrayIcon();
}

void MenuController::refreshTrayIcon()
{
    const QString icon = trayIconName();
    if (icon != m_trayIconName) {
        m_trayIconName = icon;
        m_tray->setIcon(Images::themedIconNamed(icon));
    }
}

void MenuController::exportHeaderDot()
{
    // A tray that draws the menu shows the header item's own icon. Our own menu shows the
    // header's view, and an item that changes lays the menu out again: it gets none there.
    if (!headerMenuItem || !m_tray->exportedMenu() || m_headerImageName.isEmpty())
        return;
    const QIcon dot = Images::iconNamed(m_headerImageName);
    if (headerMenuItem->icon().cacheKey() != dot.cacheKey())
        headerMenuItem->setIcon(dot);
}

QString MenuController::trayIconName() const
{
    switch (m_watch->state()) {
    case LinkWatch::State::Off:
        return QStringLiteral("network-lifi-offline-symbolic");
    case LinkWatch::State::Joining:
        return QStringLiteral("network-lifi-acquiring-symbolic");
    case LinkWatch::State::On:
        break;
    }
    // The joined network's strength, in the rows' five bands.
    qint64 strength = NetworkRecord::k_weakest;
    const QString network = m_watch->network();
    for (const QJsonValue &value : std::as_const(m_lastList)) {
        if (NetworkRecord::ssid(value.toObject()) == network) {
            strength = NetworkRecord::strength(value.toObject());
            break;
        }
    }
    static const char *const bands[] = {"none", "weak", "ok", "good", "excellent"};
    return QStringLiteral("network-lifi-signal-%1-symbolic")
        .arg(QLatin1String(bands[int(NetworkRecord::band(strength))]));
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
    m_tickHeld = false;
    errorWindow = std::make_unique<ErrorWindow>();
    errorWindow->delegate = this;
    errorWindow->toolPath = ToolQueue::toolPath();
    errorWindow->showWindow();
    if (errorWindow->window())
        errorWindow->setFloating(true);
}

// ---- launch join ---------------------------------------------------------------------------

void MenuController::connectToLaunch(Then then)
{
    beamctl({Key::Beamctl::k_list}, [this, then](const QString &output) {
        const std::optional<QJsonArray> scanned = NetworkRecord::listFromOutput(output);
        if (!scanned || scanned->isEmpty()) {
            attempt.nothingJoinedAtLaunch();
            then();
            return;
        }
        // The first usable network in the tool's order: an open one, or one with a kept password.
        launchWalk(findDuplicatedSSID(*scanned), 0, then);
    });
}

void MenuController::launchWalk(const QJsonArray &networks, qsizetype index, Then then)
{
    for (; index < networks.size(); ++index) {
        const QJsonObject record = networks.at(index).toObject();
        const QString ssid = NetworkRecord::ssid(record);
        if (NetworkRecord::isOpen(record)) {
            if (refusedForTool(ssid))
                continue;
            launchJoin(ssid, {Key::Beamctl::k_connect, ssid}, then);
            return;
        }
        if (refusedForTool(ssid))
            continue;
        getPassword(ssid, afterKeychain<const QString &>(
                              [this, networks, index, ssid, then](const QString &password) {
            if (password.isEmpty() || refusedForTool(QString(), password)) {
                launchWalk(networks, index + 1, then);
                return;
            }
            launchJoin(ssid, {Key::Beamctl::k_connect, ssid, password}, then);
        }));
        return;
    }
    then();
}

void MenuController::launchJoin(const QString &ssid, const QStringList &command, Then then)
{
    // No "-d" first: the start-up has just sent one. The choice is stored once the command is out.
    const bool withPassword = command.size() > 2;
    beamctl(command, [this, ssid, withPassword, then](const QString &) {
        m_watch->joinSent(ssid, true);
        // The launch join is not counted as an attempt.
        attempt.launchJoinSent(ssid, withPassword);
        Preferences::setSelectedLiFi(ssid);
        then();
    });
}

// ---- user actions --------------------------------------------------------------------------

void MenuController::closeMenu()
{
    // A dialog cannot take the keyboard while the menu still holds it.
    if (liFiMenu)
        liFiMenu->hide();
}

void MenuController::disconnectLiFi(QObject *sender)
{
    Q_UNUSED(sender);
    closeMenu();
    perform([this](Then done) {
        disconnectWindow->close();
        passWordWindow->close();
        leave(done);
    });
}

void MenuController::leave(Then then)
{
    beamctl({Key::Beamctl::k_disconnect});
    m_watch->linkDropped();
    // The user left on purpose: the failures that follow must not count against the password.
    attempt.left();
    resetSelectedLiFiName();
    getList(std::move(then));
}

void MenuController::connectLiFi(QObject *sender)
{
    closeMenu();
    // A click answers any dialog that is open: they go at once, not when the click's turn comes.
    if (disconnectWindow)
        disconnectWindow->close();
    if (passWordWindow)
        passWordWindow->close();
    // A row's button carries its network; the placeholder carries none, and starts nothing.
    const QVariant network = sender ? sender->property("network") : QVariant();
    if (!network.isValid())
        return;
    // Read now: the row the sender belongs to may be gone by the time the action runs.
    const QString name = network.toString();
    const qint64 tag = tagOf(sender);
    perform([this, name, tag](Then done) { connectLiFiNamed(name, tag, done); });
}

void MenuController::connectLiFiNamed(const QString &name, qint64 tag, Then done)
{
    disconnectWindow->close();
    passWordWindow->close();
    const QString stored = Preferences::selectedLiFi();

    // A name the tool cannot take whole is neither chosen nor looked up in the keychain (it would
    // reach the keychain cut, as another network's name).
    if (refusedForTool(name)) {
        done();
        return;
    }
    // The question is asked only while the link is up on the network clicked: a chosen network
    // whose link has dropped is joined again, as any other.
    if (name == stored && linkUpOn(name)) {
        disconnectWindow->title = name;
        disconnectWindow->showWindow();
        disconnectWindow->refreshWindow();
        if (disconnectWindow->window())
            disconnectWindow->setFloating(true);
        done();
        return;
    }
    // A click that replaces an unanswered prompt keeps the choice from before that prompt.
    if (stored != m_prompted || m_prompted.isEmpty())
        m_choiceBeforePrompt = stored;
    m_prompted.clear();
    Preferences::setSelectedLiFi(name);
    getList([this, name, tag, done] {
        if (tag > 1) {
            connectToLifi(name, done);
            return;
        }
        getPassword(name, afterKeychain<const QString &>([this, name, done](const QString &password) {
            if (!password.isEmpty()) {
                connectToLifi(name, password, done);
                return;
            }
            m_prompted = name;
            passWordWindow->title = name;
            passWordWindow->showWindow();
            if (passWordWindow->window())
                passWordWindow->setFloating(true);
            passWordWindow->refreshWindow();
            done();
        }));
    });
}

bool MenuController::linkUpOn(const QString &name) const
{
    return m_watch->state() == LinkWatch::State::On && m_watch->network() == name;
}

bool MenuController::refusedForTool(const QString &ssid, const QString &pswd)
{
    // An argument ends at its first zero character on its way to the tool: it would join another
    // network, or send another password, than the one named.
    const bool inName = ssid.contains(QChar(u'\0'));
    if (!inName && !pswd.contains(QChar(u'\0')))
        return false;
    std::fprintf(stderr, "lifi-menu: not joining: the %s holds a NUL character, which cannot be "
                         "passed to the tool.\n",
                 inName ? "network name" : "password");
    std::fflush(stderr);
    return true;
}

void MenuController::connectToLifi(const QString &ssid, Then then)
{
    join(ssid, std::nullopt, std::move(then));
}

void MenuController::connectToLifi(const QString &ssid, const QString &pswd, Then then)
{
    join(ssid, pswd, std::move(then));
}

void MenuController::join(const QString &ssid, const std::optional<QString> &pswd, Then then)
{
    if (refusedForTool(ssid, pswd.value_or(QString()))) {
        if (then)
            then();
        return;
    }
    QStringList command{Key::Beamctl::k_connect, ssid};
    if (pswd)
        command << *pswd;
    beamctl({Key::Beamctl::k_disconnect});
    beamctl(command, [this, ssid, withPassword = pswd.has_value(), then](const QString &) {
        attempt.joinSent(ssid, withPassword);
        m_watch->joinSent(ssid, false);
        // With a password, the header tells at once how the join goes.
        if (withPassword)
            getStatus(then);
        else if (then)
            then();
    });
}

void MenuController::passwordDidUpdate(const QString &password, const QString &ssid, bool isSaved)
{
    m_prompted.clear();
    perform([this, password, ssid, isSaved](Then done) {
        if (!isSaved) {
            connectToLifi(ssid, password, done);
            return;
        }
        savePassword(ssid, password, afterKeychain<>([this, ssid, password, done] {
            connectToLifi(ssid, password, done);
        }));
    });
}

void MenuController::closePassword()
{
    perform([this](Then done) {
        passWordWindow->close();
        getList(done);
    });
}

void MenuController::cancelPassword()
{
    perform([this](Then done) {
        const QString before = std::exchange(m_choiceBeforePrompt, QString());
        m_prompted.clear();
        // The network asked for was never joined. The link may still be up on the one chosen
        // before: that one stays the choice.
        if (!before.isEmpty() && linkUpOn(before))
            Preferences::setSelectedLiFi(before);
        else
            resetSelectedLiFiName();
        passWordWindow->close();
        getList(done);
    });
}

void MenuController::cancelDisconnect()
{
    // Nothing else to do: the dialog goes at once.
    disconnectWindow->close();
}

void MenuController::didDisconnect()
{
    perform([this](Then done) {
        leave([this, done] {
            disconnectWindow->close();
            done();
        });
    });
}

void MenuController::closeError()
{
    QCoreApplication::exit(0);
}

// ---- passwords -----------------------------------------------------------------------------

void MenuController::savePassword(const QString &ssid, const QString &pswd, Then then)
{
    // Look first: a network keeps one item, so an existing one (even an empty one) is replaced.
    KeychainService::loadPassword(
        Key::Chain::k_service, ssid, this,
        [this, ssid, pswd, then](const std::optional<QString> &existing) {
            const auto next = [then] {
                if (then)
                    then();
            };
            if (existing)
                KeychainService::updatePassword(Key::Chain::k_service, ssid, pswd, this, next);
            else
                KeychainService::savePassword(Key::Chain::k_service, ssid, pswd, this, next);
        });
}

void MenuController::getPassword(const QString &ssid, std::function<void(const QString &)> then)
{
    KeychainService::loadPassword(
        Key::Chain::k_service, ssid, this, [then](const std::optional<QString> &password) {
            // A kept password the tool cannot take whole counts as none: the start-up goes on to
            // the next network, a click asks for the password. (The name is looked at where it
            // goes to the tool.)
            if (password && refusedForTool(QString(), *password)) {
                then(QStringLiteral(""));
                return;
            }
            then(password.value_or(QStringLiteral("")));
        });
}

void MenuController::removePassword(const QString &ssid, Then then)
{
    // The status poll passes the network being joined, which may be "": then that one's.
    KeychainService::removePassword(Key::Chain::k_service,
                                    ssid.isEmpty() ? attempt.SSIDtoConnect : ssid, this,
                                    [then] {
                                        if (then)
                                            then();
                                    });
}
