/*
 * Puts the program's icon on the bus as a StatusNotifierItem: the object is registered at a fixed
 * path with all its slots, signals and properties, and then offered to the watcher under the
 * connection's unique name. findHost asks the watcher's properties whether a host is registered,
 * without blocking, and answers through a callback. Each setter stores the new value and, once the
 * item is registered, emits the matching signal so that hosts read the property again; a value
 * equal to the stored one emits nothing. Icons are rendered into square pixmaps of several sizes
 * once per change, which the IconPixmap property then returns.
 */
#include "desktop/StatusNotifierItem.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QtEndian>

#include <cstdio>

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
// Panels draw the icon from 16 to 48 pixels; they scale the nearest size.
constexpr int kIconSides[] = {16, 22, 24, 32, 48, 64};

QList<DBusTypes::IconPixmap> pixmapsOf(const QIcon &icon)
{
    QList<DBusTypes::IconPixmap> pixmaps;
    // A null icon gives an empty list, so the property offers no pixmaps.
    if (icon.isNull())
        return pixmaps;
    for (const int side : kIconSides) {
        // A device pixel ratio of 1.0 asks for the side in real pixels; the icon may still return
        // a smaller or non-square image, handled below.
        QImage image = icon.pixmap(QSize(side, side), 1.0).toImage();
        // A size the icon cannot render is skipped, so the list can hold fewer sizes than
        // kIconSides.
        if (image.isNull())
            continue;
        if (image.size() != QSize(side, side)) {
            // Centred on a square, as hosts expect.
            const QImage scaled
                = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
            square.fill(Qt::transparent);
            QPainter painter(&square);
            // Example: a 32 by 24 image for side 32 stays 32 by 24 when scaled and is drawn at (0,
            // 4), leaving four transparent rows above and below.
            painter.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
            painter.end();
            image = square;
        }
        // Unpremultiplied ARGB32 makes each pixel one 32-bit word with alpha in the top byte; the
        // painted square above is premultiplied, so it is converted here.
        image = image.convertToFormat(QImage::Format_ARGB32);
        // Four bytes per pixel: a side of 22 gives 22 · 22 · 4 = 1936 bytes, all written by the
        // loop below.
        DBusTypes::IconPixmap pixmap{side, side, QByteArray(side * side * 4, Qt::Uninitialized)};
        // ARGB words in network byte order.
        for (int y = 0; y < side; ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            // Each row of side words is byte-swapped into place at offset y · side · 4; on a
            // big-endian machine this only copies.
            qToBigEndian<quint32>(line, side, pixmap.bytes.data() + y * side * 4);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}
} // namespace

StatusNotifierItem::StatusNotifierItem(const QString &id, const QString &title, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_title(title)
    , m_menu(QStringLiteral("/NO_DBUSMENU"))
{
    // The custom types have to be known to QtDBus before the object is registered, since its
    // properties carry them.
    DBusTypes::registerAll();
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Only a registered item is removed, from the connection named at registration; a failed
    // registerOn leaves nothing to undo.
    if (m_registered)
        QDBusConnection(m_busName).unregisterObject(kItemPath);
}

void StatusNotifierItem::findHost(QObject *context, std::function<void(bool)> then)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus the answer still comes later from the event loop, never inside this call, so
    // callers see one behaviour either way.
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(
            context, [then] { then(false); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Properties.Get takes an interface name and a property name; the watcher's interface shares
    // its service's name.
    ask.setArguments({kWatcherService, QStringLiteral("IsStatusNotifierHostRegistered")});
    // A watcher that is not running has no host: do not have the bus start one.
    ask.setAutoStartService(false);
    // Parented to context, the pending watcher is deleted with it, so then never runs after
    // context is gone.
    auto *pending = new QDBusPendingCallWatcher(bus.asyncCall(ask), context);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, context,
                     [then](QDBusPendingCallWatcher *call) {
                         call->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *call;
                         // An error reply, an absent watcher or a false value all count as no
                         // host.
                         then(reply.isValid() && reply.value().variant().toBool());
                     });
}

bool StatusNotifierItem::registerOn(QDBusConnection bus, const QString &menuPath)
{
    // The Menu property gives menuPath from here on, whether or not the registration below
    // succeeds.
    m_menu = QDBusObjectPath(menuPath);
    if (!bus.registerObject(kItemPath, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAllProperties))
        return false;
    m_registered = true;
    // The connection's name is kept, and later calls look the connection up again by it.
    m_busName = bus.name();
    return true;
}

void StatusNotifierItem::offerToWatcher()
{
    if (!m_registered)
        return;
    QDBusConnection bus(m_busName);
    QDBusMessage offer
        = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                         QStringLiteral("RegisterStatusNotifierItem"));
    // The unique bus name is what is offered; the item sits at kItemPath on that connection.
    offer.setArguments({bus.baseService()});
    auto *pending = new QDBusPendingCallWatcher(bus.asyncCall(offer), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // A refusal is only reported on stderr; nothing here offers the item again.
        if (call->isError())
            std::fprintf(stderr, "lifi-menu: the tray did not take the icon: %s\n",
                         qPrintable(call->error().message()));
    });
}

QString StatusNotifierItem::iconName() const
{
    // A theme's icon is named, so that the host draws it in its own style; ours travel as
    // pixels.
    return m_icon.name();
}

void StatusNotifierItem::setIcon(const QIcon &icon)
{
    // Comparing cache keys skips an unchanged icon without rendering its pixmaps again.
    if (icon.cacheKey() == m_icon.cacheKey())
        return;
    m_icon = icon;
    m_pixmaps = pixmapsOf(icon);
    if (m_registered)
        emit NewIcon();
}

void StatusNotifierItem::setToolTip(const QString &title, const QString &text)
{
    // Hosts may read the text as markup: a network's name in it is shown, never drawn or fetched.
    const QString escaped = text.toHtmlEscaped();
    if (m_toolTip.title == title && m_toolTip.text == escaped)
        return;
    m_toolTip.title = title;
    m_toolTip.text = escaped;
    if (m_registered)
        emit NewToolTip();
}

void StatusNotifierItem::setTitle(const QString &title)
{
    // An empty title is refused, so the item keeps the last non-empty one, the constructor's at
    // first.
    if (title == m_title || title.isEmpty())
        return;
    m_title = title;
    if (m_registered)
        emit NewTitle();
}

void StatusNotifierItem::setStatus(const QString &status)
{
    if (status == m_status)
        return;
    m_status = status;
    if (m_registered)
        emit NewStatus(status);
}

void StatusNotifierItem::Activate(int x, int y)
{
    // With no callback set, an Activate call does nothing.
    if (onActivate)
        onActivate(QPoint(x, y));
}

// These calls are answered with a normal reply but have no effect.
void StatusNotifierItem::SecondaryActivate(int, int) { }

void StatusNotifierItem::ContextMenu(int, int) { }

void StatusNotifierItem::Scroll(int, const QString &) { }
