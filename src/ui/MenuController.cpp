#include "ui/MenuController.h"

#include "desktop/DBusMenuExporter.h"
#include "desktop/TrayItem.h"
#include "system/KeychainPresence.h"
#include "system/KeychainService.h"
#include "system/SystemLink.h"
#include "ui/MenuPlacement.h"
#include "ui/NetworkRows.h"
#include "ui/Texts.h"
#include "ui/nib/Bundle.h"
#include "ui/nib/NibLoader.h"
#include "ui/pictures/Images.h"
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
qint64 tagOf(const QObject *sender)
{
    return sender ? sender->property("tag").toLongLong() : 0;
}
} // namespace

MenuController::MenuController(ToolQueue::Runner runner, QObject *parent)
    : MenuController(new LinkSession(SystemLink::parts(std::move(runner))), parent)
{ }

MenuController::MenuController(LinkSession *session, QObject *parent)
    : QObject(parent)
    , liFiItem(std::make_unique<QSystemTrayIcon>())
    , m_session(session)
    , m_tray(new TrayItem(liFiItem.get(), this))
    , m_keychain(new KeychainPresence(this))
{
    m_session->setParent(this);
    ViewClasses::registerAll();
    connect(m_session, &LinkSession::idle, this, [this] {
        if (isIdle())
            emit idle();
    });
    connect(m_session, &LinkSession::lightChanged, this, &MenuController::showLight);
    connect(m_session, &LinkSession::disconnectAvailable, this,
            &MenuController::setDisconnectVisible);
    connect(m_session, &LinkSession::listChanged, this, &MenuController::showList);
    connect(m_session, &LinkSession::passwordWanted, this, &MenuController::askPassword);
    connect(m_session, &LinkSession::disconnectAsked, this, &MenuController::askDisconnect);
    connect(m_session, &LinkSession::questionsWithdrawn, this, &MenuController::closeQuestions);
    connect(m_session, &LinkSession::toolMissing, this, &MenuController::showToolMissing);
}

MenuController::~MenuController() = default;

bool MenuController::isIdle() const
{
    return !m_sessionWaits && m_session->isIdle() && !m_tray->isLookingForHost();
}

void MenuController::start()
{
    passWordWindow = std::make_unique<PassWordWindow>();
    passWordWindow->delegate = this;
    // The dialog's answers take their turn among the other operations.
    passWordWindow->actionRunner = [this](std::function<void()> action) {
        m_session->perform([action](Then done) {
            action();
            done();
        });
    };
    disconnectWindow = std::make_unique<DisconnectWindow>();
    disconnectWindow->delegate = this;
    bundle = Bundle::mainBundle();
    m_sessionWaits = true;
    if (!m_tray->isLookingForHost()) {
        startSession();
        return;
    }
    // The icon comes first: whether it goes to a tray host or stands in Qt's tray is a question
    // to the bus, and the start-up's first run and write would only hold it up. A bus that is
    // slow to answer holds up the start-up no longer than this.
    connect(m_tray, &TrayItem::shown, this, &MenuController::startSession,
            Qt::SingleShotConnection);
    QTimer::singleShot(std::chrono::milliseconds(250), this, &MenuController::startSession);
}

void MenuController::startSession()
{
    if (!std::exchange(m_sessionWaits, false))
        return;
    m_session->start();
    timer = m_session->timer();
}

void MenuController::awakeFromNib()
{
    Q_ASSERT_X(headerMenuItem, "MenuController", "the header item is not connected");
    if (!liFiMenu || !liFiListMenuItem || !listEndMenuItem)
        qFatal("MenuController: the menu, its list placeholder or the end of the list is missing");
    m_rows = new NetworkRows(
        liFiMenu, liFiListMenuItem, listEndMenuItem,
        [this](const NetworkRecord &record, bool chosen) {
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
            row->adaptView(record, chosen);
            ConnectButton *button = row->connectButton;
            connect(button, &QAbstractButton::clicked, this,
                    [this, button] { connectLiFi(button); });
            ListMenuItem *item = makeListMenuItem(QString(), liFiMenu);
            item->setView(row);
            return item;
        },
        this);
    connect(m_rows, &NetworkRows::countChanged, this,
            [this](qsizetype count) { nbLiFiDisplay = count; });
    connect(this, &MenuController::idle, this, &MenuController::prepareMenu);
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
    m_rows->setLinkedNetwork([this] { return m_session->linkedNetwork(); });
    m_tray->show(liFiMenu);
    headerMenuItem->setView(statusView);
    // A screen reader hears the state as the menu opens.
    headerMenuItem->setCaption(true);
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
    // At the icon, beside its panel, wherever the host said the click was.
    const QPoint at = MenuPlacement::place(where, QCursor::pos(), liFiMenu->sizeHint(),
                                           MenuPlacement::screens());
#endif
    liFiMenu->popup(at);
}

void MenuController::prepareMenu()
{
    // Where a tray host draws the exported menu, or on Wayland, ours never opens.
    if (!liFiMenu || liFiMenu->isVisible() || m_tray->exportedMenu()
        || QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    // Its window, its widgets' styles and its layout: each is done once, and again only after a
    // change (a row that came or went), here rather than at the click.
    liFiMenu->ensurePolished();
    liFiMenu->winId();
    liFiMenu->sizeHint();
    // Drawn once off the screen as soon as it holds rows: the rows' pictures, the glyphs and the
    // style's caches are then filled, and the first opening draws as fast as the later ones.
    if (nbLiFiDisplay > 0 && !std::exchange(m_menuDrawnOnce, true))
        liFiMenu->grab();
}

void MenuController::cleanLifiList()
{
    if (!m_rows)
        qFatal("MenuController: the list needs the menu");
    m_rows->show(NetworkList(), m_session->chosen());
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

// ---- what the session tells ----------------------------------------------------------------

void MenuController::showList(const NetworkList &networks, const QString &chosen)
{
    if (!m_rows)
        qFatal("MenuController: the list needs the menu");
    m_rows->show(networks, chosen);
    // The joined network's strength may have changed band.
    if (linkWatch()->state() == LinkWatch::State::On)
        refreshTrayIcon();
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

void MenuController::showLight(LinkSession::Light light)
{
    // Every poll tells the light again; most of the time it is the same, about the same network.
    std::pair<LinkSession::Light, QString> now{light, linkWatch()->network()};
    if (m_shown == now)
        return;
    m_shown = std::move(now);
    QString text = Key::LiFiStates::k_Off;
    QString imageName = Key::PictureName::k_roundRed;
    if (light == LinkSession::Light::On) {
        text = Key::LiFiStates::k_On;
        imageName = Key::PictureName::k_roundGreen;
    } else if (light == LinkSession::Light::Other) {
        text = Key::LiFiStates::k_Other;
        imageName = Key::PictureName::k_roundOrange;
    } else if (light == LinkSession::Light::NoAdapter) {
        text = Key::LiFiStates::k_NoAdapter;
    }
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
    m_tray->setToolTip(shown, m_shown->second);
    refreshTrayIcon();
}

void MenuController::refreshTrayIcon()
{
    const QString icon = trayIconName();
    if (icon != m_trayIconName) {
        m_trayIconName = icon;
        // Our own pictures, sent as pixels: a theme's icon of the same name cannot stand in.
        m_tray->setIcon(Images::iconNamed(icon));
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
    // Named after the program, so that no icon theme has them.
    if (m_shown && m_shown->first == LinkSession::Light::NoAdapter)
        return QStringLiteral("lifi-menu-no-adapter");
    switch (linkWatch()->state()) {
    case LinkWatch::State::Off:
        return QStringLiteral("lifi-menu-offline");
    case LinkWatch::State::Joining:
        return QStringLiteral("lifi-menu-acquiring");
    case LinkWatch::State::On:
        break;
    }
    // The joined network's strength, in the rows' five bands.
    NetworkRecord::Band band = NetworkRecord::Band::None;
    const QString network = linkWatch()->network();
    for (const NetworkRecord &record : m_session->networks()) {
        if (record.ssid == network) {
            band = record.band();
            break;
        }
    }
    static const QString bands[]
        = {QStringLiteral("lifi-menu-signal-none"), QStringLiteral("lifi-menu-signal-weak"),
           QStringLiteral("lifi-menu-signal-ok"), QStringLiteral("lifi-menu-signal-good"),
           QStringLiteral("lifi-menu-signal-excellent")};
    return bands[int(band)];
}

void MenuController::showToolMissing(const QString &path)
{
    timer = nullptr;
    errorWindow = std::make_unique<ErrorWindow>();
    errorWindow->delegate = this;
    errorWindow->toolPath = path;
    errorWindow->showWindow();
    if (errorWindow->window())
        errorWindow->setFloating(true);
}

void MenuController::askPassword(const QString &ssid)
{
    passWordWindow->title = ssid;
    passWordWindow->setCanKeepPasswords(m_keychain->canKeepPasswords());
    // A keychain's own prompt may be on the screen (an unlock, KWallet's set-up wizard), the
    // user typing its password: ours comes up without taking the focus (a window manager then
    // keeps it under the focused window), and does not float above it.
    const bool quiet = m_keychain->canKeepPasswords() && KeychainService::mayBePrompting();
    passWordWindow->setTakesFocus(!quiet);
    passWordWindow->showWindow();
    if (passWordWindow->window())
        passWordWindow->setFloating(!quiet);
    passWordWindow->refreshWindow();
}

void MenuController::askDisconnect(const QString &ssid)
{
    disconnectWindow->title = ssid;
    disconnectWindow->showWindow();
    disconnectWindow->refreshWindow();
    if (disconnectWindow->window())
        disconnectWindow->setFloating(true);
}

void MenuController::closeQuestions()
{
    if (disconnectWindow)
        disconnectWindow->close();
    if (passWordWindow)
        passWordWindow->close();
}

// ---- what the user does --------------------------------------------------------------------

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
    m_session->leaveNetwork();
}

void MenuController::connectLiFi(QObject *sender)
{
    closeMenu();
    // A click answers any dialog that is open: they go at once, not when the click's turn comes.
    closeQuestions();
    // A row's button carries its network; the placeholder carries none, and starts nothing.
    const QVariant network = sender ? sender->property("network") : QVariant();
    if (!network.isValid())
        return;
    // Read now: the row the sender belongs to may be gone by the time the action runs.
    m_session->choose(network.toString(), tagOf(sender) > LiFiView::protectedNetwork);
}

void MenuController::passwordDidUpdate(const QString &password, const QString &ssid, bool isSaved)
{
    m_session->givePassword(ssid, password, isSaved);
}

void MenuController::closePassword()
{
    m_session->perform([this](Then done) {
        passWordWindow->close();
        m_session->getList(done);
    });
}

void MenuController::cancelPassword()
{
    m_session->perform([this](Then done) {
        m_session->passwordCancelled();
        passWordWindow->close();
        m_session->getList(done);
    });
}

void MenuController::cancelDisconnect()
{
    // Nothing else to do: the dialog goes at once.
    disconnectWindow->close();
}

void MenuController::didDisconnect()
{
    m_session->perform([this](Then done) {
        m_session->leave([this, done] {
            disconnectWindow->close();
            done();
        });
    });
}

void MenuController::closeError()
{
    QCoreApplication::exit(0);
}
