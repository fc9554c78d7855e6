#include "desktop/TrayItem.h"

#include "desktop/DBusMenuExporter.h"
#include "desktop/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace {
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// What the bus library says on its own connection when the bus has gone.
const QString kLocalPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString kLocalInterface = QStringLiteral("org.freedesktop.DBus.Local");
// How often an X11 tray is looked for while the item waits for a host that is not there (no
// event says that one has appeared).
constexpr std::chrono::seconds kTrayLook{2};

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
} // namespace

TrayItem::TrayItem(QSystemTrayIcon *trayIcon, QObject *parent)
    : QObject(parent)
    , m_trayIcon(trayIcon)
{ }

TrayItem::~TrayItem()
{
    // The item goes first: a host must not be pointed at a menu that has left.
    delete m_item;
    delete m_exporter;
}

void TrayItem::show(QMenu *menu)
{
    if (m_asked)
        return;
    m_asked = true;
    m_menu = menu;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(
            this, [this] { apply(false); }, Qt::QueuedConnection);
        return;
    }
    // Panels come and go: the watcher's name says when, and its host signals say when a host
    // joins or leaves a watcher that stays.
    m_watcher = new QDBusServiceWatcher(kWatcherService, bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) {
                if (owner.isEmpty())
                    apply(false);
                else
                    askForHost();
            });
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(kWatcherService, kWatcherPath, kWatcherService, QLatin1String(signal), this,
                    SLOT(askForHost()));
    // A lost connection is told, not looked for: nothing wakes the program meanwhile.
    bus.connect(QString(), kLocalPath, kLocalInterface, QStringLiteral("Disconnected"), this,
                SLOT(busLost()));
    m_trayLook = new QTimer(this);
    m_trayLook->setInterval(kTrayLook);
    connect(m_trayLook, &QTimer::timeout, this, &TrayItem::lookForTray);
    askForHost();
}

void TrayItem::askForHost()
{
    const int question = ++m_hostQuestion;
    StatusNotifierItem::findHost(this, [this, question](bool hostThere) {
        // Only the latest question counts: the panels may have moved since the others.
        if (question == m_hostQuestion)
            apply(hostThere);
    });
}

bool TrayItem::ensureItem()
{
    if (m_item)
        return true;
    if (!m_menu)
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto *exporter = new DBusMenuExporter(m_menu);
    auto *item = new StatusNotifierItem(QGuiApplication::desktopFileName().isEmpty()
                                            ? QCoreApplication::applicationName()
                                            : QGuiApplication::desktopFileName(),
                                        QGuiApplication::applicationDisplayName());
    if (!exporter->registerOn(bus, kMenuPath) || !item->registerOn(bus, kMenuPath)) {
        std::fprintf(stderr,
                     "lifi-menu: the menu cannot be offered to the tray over D-Bus; "
                     "showing the plain tray icon\n");
        delete item;
        delete exporter;
        return false;
    }
    m_exporter = exporter;
    m_item = item;
    m_item->setIcon(m_icon);
    m_item->setToolTip(m_title, m_text);
    if (m_toolTipSet)
        m_item->setTitle(m_title);
    m_item->onActivate = [this](const QPoint &at) { emit activated(at); };
    // What the item had to tell has been seen once the menu opens.
    connect(m_exporter, &DBusMenuExporter::opened, this, &TrayItem::clearAttention);
    if (m_menu)
        connect(m_menu, &QMenu::aboutToShow, this, &TrayItem::clearAttention);
    return true;
}

bool TrayItem::qtIconCanShow() const
{
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    return true;
#else
    // Qt's icon on Wayland could only go through D-Bus, where our own item is (and showing it
    // there only has Qt warn about the X11 tray it looks for).
    return !onWayland() && m_qtIconIsXEmbed;
#endif
}

void TrayItem::apply(bool hostThere)
{
    const bool first = !m_shown;
    if (first && hostThere)
        m_qtIconIsXEmbed = false;
    const bool wasExported = exportedMenu() != nullptr;
    m_hostSeen = hostThere;
    if (hostThere && ensureItem()) {
        m_hostThere = true;
        // A new watcher knows nothing of us yet; one that has it already ignores the offer.
        m_item->offerToWatcher();
        if (m_trayIcon && m_trayIcon->isVisible())
            m_trayIcon->hide();
    } else {
        // The last host went: Qt's icon stands in where an X11 tray is there to take it (or,
        // at start-up, waits for one).
        // (A host whose item could not be put on the bus gets Qt's icon, which goes to it
        // through D-Bus by itself.)
        bool qtShown = false;
        const bool standIn
            = hostThere || (qtIconCanShow() && (first || QSystemTrayIcon::isSystemTrayAvailable()));
        if (m_trayIcon && standIn) {
            if (!m_trayIcon->isVisible())
                m_trayIcon->show();
            qtShown = true;
        }
        // With nothing to stand in, the item stays on the bus as what the next host draws.
        m_hostThere = !qtShown && m_item;
    }
    // Only an item that waits for a host, with none there, has an X11 tray to look out for.
    if (m_trayLook) {
        if (waitsForHost())
            m_trayLook->start();
        else
            m_trayLook->stop();
    }
    if (first) {
        m_shown = true;
        emit shown();
    } else if (wasExported != (exportedMenu() != nullptr)) {
        emit hostChanged();
    }
}

bool TrayItem::waitsForHost() const
{
    return !m_hostSeen && m_hostThere && qtIconCanShow();
}

DBusMenuExporter *TrayItem::exportedMenu() const
{
    return m_hostThere ? m_exporter : nullptr;
}

void TrayItem::setIcon(const QIcon &icon)
{
    m_icon = icon;
    if (m_trayIcon)
        m_trayIcon->setIcon(icon);
    if (m_item)
        m_item->setIcon(icon);
}

void TrayItem::setToolTip(const QString &title, const QString &text)
{
    // Every status poll tells the state again: most of the time it is the same.
    if (m_toolTipSet && title == m_title && text == m_text)
        return;
    m_toolTipSet = true;
    m_title = title;
    m_text = text;
    if (m_trayIcon)
        m_trayIcon->setToolTip(text.isEmpty() ? title : title + QLatin1Char('\n') + text);
    if (m_item && !m_attention)
        m_item->setToolTip(title, text);
    // Hosts that show no tooltip (GNOME's AppIndicator) read the title, to screen readers too.
    if (m_item)
        m_item->setTitle(title);
}

void TrayItem::showMessage(const QString &summary, const QString &body, const QIcon &icon)
{
    if (!exportedMenu()) {
        if (m_trayIcon)
            m_trayIcon->showMessage(summary, body, icon);
        return;
    }
    std::fprintf(stderr, "lifi-menu: %s: %s\n", qPrintable(summary), qPrintable(body));
    std::fflush(stderr);
    m_attention = true;
    m_item->setToolTip(summary, body);
    m_item->setStatus(QStringLiteral("NeedsAttention"));
}

void TrayItem::clearAttention()
{
    if (!m_attention || !m_item)
        return;
    m_attention = false;
    m_item->setStatus(QStringLiteral("Active"));
    m_item->setToolTip(m_title, m_text);
}

void TrayItem::lookForTray()
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        busLost();
        return;
    }
    // The item waits for a host that may never come: an X11 tray that has appeared since
    // takes Qt's icon meanwhile.
    if (waitsForHost() && QSystemTrayIcon::isSystemTrayAvailable())
        apply(false);
}

void TrayItem::busLost()
{
    if (m_busLost)
        return;
    m_busLost = true;
    if (m_trayLook)
        m_trayLook->stop();
    // The bus cannot be joined again under the same connection: rather than run on unseen,
    // out of the user's reach, the program ends as its Quit item ends it.
    std::fprintf(stderr, "lifi-menu: the connection to the session bus was lost; quitting\n");
    std::fflush(stderr);
    QCoreApplication::quit();
}
