/*
 * Puts the program into the tray once. show() keeps the menu and asks
 * StatusNotifierItem::findHost, whose answer arrives in showOn(). With a host, the menu is
 * exported at kMenuPath and a StatusNotifierItem is registered on the session bus; if either
 * registration fails, both are deleted and Qt's tray icon is shown instead. setIcon and setToolTip
 * store the latest values, so an item created after they are called still gets them, and pass them
 * on to whichever icons exist.
 */
#include "platform/TrayItem.h"

#include "platform/DBusMenuExporter.h"
#include "platform/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <cstdio>

namespace {
const QString kMenuPath = QStringLiteral("/MenuBar");
}

TrayItem::TrayItem(QSystemTrayIcon *trayIcon, QObject *parent)
    : QObject(parent)
    , m_trayIcon(trayIcon)
{
}

TrayItem::~TrayItem()
{
    // The item goes first: a host must not be pointed at a menu that has left.
    delete m_item;
    delete m_exporter;
}

void TrayItem::show(QMenu *menu)
{
    // A second call returns at once, even while the first is still waiting for an answer about a
    // host.
    if (m_asked)
        return;
    m_asked = true;
    m_menu = menu;
    StatusNotifierItem::findHost(this, [this](bool hostFound) { showOn(hostFound); });
}

void TrayItem::showOn(bool hostFound)
{
    if (hostFound && m_menu) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        auto *exporter = new DBusMenuExporter(m_menu);
        auto *item = new StatusNotifierItem(QGuiApplication::desktopFileName().isEmpty()
                                                ? QCoreApplication::applicationName()
                                                : QGuiApplication::desktopFileName(),
                                            QGuiApplication::applicationDisplayName());
        // Both objects must register. The && skips the item's registration when the menu export
        // fails.
        if (exporter->registerOn(bus, kMenuPath) && item->registerOn(bus, kMenuPath)) {
            m_exporter = exporter;
            m_item = item;
            m_item->setIcon(m_icon);
            m_item->setToolTip(m_title, m_text);
        } else {
            std::fprintf(stderr, "lifi-menu: the menu cannot be offered to the tray over D-Bus; "
                                 "showing the plain tray icon\n");
            delete item;
            delete exporter;
        }
    }
    // Qt's icon is shown when there is no host, when the menu was deleted while waiting (m_menu is
    // a QPointer), or when registration failed.
    if (!m_item && m_trayIcon)
        m_trayIcon->show();
    m_shown = true;
    emit shown();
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
    m_title = title;
    m_text = text;
    // An empty text leaves the title alone. Otherwise a title "LiFi : On" and a text "Net" become
    // "LiFi : On\nNet".
    if (m_trayIcon)
        m_trayIcon->setToolTip(text.isEmpty() ? title : title + QLatin1Char('\n') + text);
    if (m_item)
        m_item->setToolTip(title, text);
}
