#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QPoint>

#include "core/LinkSession.h"
#include "ui/view/ListMenuItem.h"
#include "ui/window/DisconnectWindow.h"
#include "ui/window/ErrorWindow.h"
#include "ui/window/PassWordWindow.h"

class Bundle;

class KeychainPresence;
class NetworkRows;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidgetAction;
class StatusView;
class TrayItem;

// The tray, the menu and the dialogs around the link's session: it shows what the session tells
// (the header, the icon, the rows, the questions) and hands the user's acts to it. The link's
// logic is the session's; the operations here that carry its names forward to it.
class MenuController : public QObject,
                       public PassWordWindowDelegate,
                       public DisconnectWindowDelegate,
                       public ErrorWindowDelegate
{
    Q_OBJECT
public:
    using Then = std::function<void()>;
    using Reply = ToolQueue::Reply;

    // Around a session with the system's parts (system/SystemLink.h): the runner carries out
    // each tool command; by default the tool runs as a child process.
    explicit MenuController(ToolQueue::Runner runner = {}, QObject *parent = nullptr);
    // Around a session made elsewhere (it becomes the controller's).
    explicit MenuController(LinkSession *session, QObject *parent = nullptr);
    ~MenuController() override;

    // Start-up: drops any link, clears the choice and joins the first usable network. The main
    // interface runs it once the menu is wired. The refresh timer starts once it is done. A tray
    // icon that is on its way is shown first: the start-up's work waits for it (a moment at most).
    void start();
    // Called once the main interface has connected the outlets.
    void awakeFromNib();

    // Outlets (not owned: the menu owns its items and the header view).
    QPointer<QMenu> liFiMenu;
    QPointer<ListMenuItem> headerMenuItem;
    QPointer<QAction> disconnnectMenuItem;
    QPointer<StatusView> statusView;
    // The placeholder "..." where the rows begin, and the item right after the list.
    QPointer<ListMenuItem> liFiListMenuItem;
    QPointer<QAction> listEndMenuItem;

    // The session's two-second timer; null once polling has stopped for good.
    QPointer<QTimer> timer;
    std::unique_ptr<PassWordWindow> passWordWindow;
    std::unique_ptr<DisconnectWindow> disconnectWindow;
    std::unique_ptr<ErrorWindow> errorWindow;
    const Bundle *bundle = nullptr;
    qint64 nbLiFiDisplay = 0;
    std::unique_ptr<QSystemTrayIcon> liFiItem;

    LinkSession *session() const { return m_session; }
    const ConnectionAttempt &attempt() const { return m_session->attempt(); }

    // The session's steps under their own names.
    void connectToLaunch(Then then) { m_session->connectToLaunch(std::move(then)); }
    void resetSelectedLiFiName() { m_session->resetSelectedLiFiName(); }
    void refreshListLiFi(QTimer *) { m_session->refreshListLiFi(); }
    void getList(Then then = {}) { m_session->getList(std::move(then)); }
    void getStatus(Then then = {}) { m_session->getStatus(std::move(then)); }
    static NetworkList findDuplicatedSSID(const NetworkList &list)
    {
        return LinkSession::findDuplicatedSSID(list);
    }
    void beamctl(const QStringList &args, Reply reply = {})
    {
        m_session->beamctl(args, std::move(reply));
    }
    void connectToLifi(const QString &ssid, Then then = {})
    {
        m_session->connectToLifi(ssid, std::nullopt, std::move(then));
    }
    void connectToLifi(const QString &ssid, const QString &pswd, Then then = {})
    {
        m_session->connectToLifi(ssid, pswd, std::move(then));
    }
    void savePassword(const QString &ssid, const QString &pswd, Then then = {})
    {
        m_session->savePassword(ssid, pswd, std::move(then));
    }
    void getPassword(const QString &ssid, std::function<void(const QString &)> then)
    {
        m_session->getPassword(ssid, std::move(then));
    }
    void removePassword(const QString &ssid, Then then = {})
    {
        m_session->removePassword(ssid, std::move(then));
    }
    void cleanLifiList();
    // A menu item of the network list (the placeholder "..." or a row): triggered from the
    // keyboard, it clicks the connect button of the row it carries, or hands itself to
    // connectLiFi() when it carries none.
    ListMenuItem *makeListMenuItem(const QString &title, QObject *parent);
    // User actions: they take effect in turn, after the operation under way.
    virtual void disconnectLiFi(QObject *sender);
    virtual void connectLiFi(QObject *sender);

    // PassWordWindowDelegate
    void passwordDidUpdate(const QString &password, const QString &ssid, bool isSaved) override;
    void closePassword() override;
    void cancelPassword() override;
    // DisconnectWindowDelegate
    void cancelDisconnect() override;
    void didDisconnect() override;
    // ErrorWindowDelegate
    void closeError() override;

    // No operation under way or waiting, no tool command queued, and the tray not still
    // looking for a host (the start-up ends with the icon in the tray).
    bool isIdle() const;
    NetworkRows *rows() const { return m_rows; }
    // What happens to the link, in the user's terms (notifications listen to it).
    LinkWatch *linkWatch() const { return m_session->linkWatch(); }
    ToolQueue *tools() const { return m_session->tools(); }
    // Where the icon is: Qt's tray icon, or the program's own item with the menu exported.
    TrayItem *trayItem() const { return m_tray; }

signals:
    // The controller has become idle (see isIdle()).
    void idle();

private:
    // The session's start-up, once (see start()).
    void startSession();
    // At the icon: where a tray host says it was clicked, or at the pointer (see MenuPlacement).
    void popUpMenu(std::optional<QPoint> at = std::nullopt);
    // While nothing is under way: the closed menu made ready to be shown, so that a click on
    // the icon only shows it.
    void prepareMenu();
    void closeMenu();
    void closeQuestions();
    void showList(const NetworkList &networks, const QString &chosen);
    void showLight(LinkSession::Light light);
    void askPassword(const QString &ssid);
    void askDisconnect(const QString &ssid);
    void showToolMissing(const QString &path);
    // The header's dot as its item's icon, for a tray that draws the menu.
    void exportHeaderDot();
    // The tray icon for the link's state and, while joined, the network's strength.
    QString trayIconName() const;
    void refreshTrayIcon();
    void setDisconnectVisible(bool visible);

    LinkSession *m_session = nullptr;
    NetworkRows *m_rows = nullptr;
    TrayItem *m_tray = nullptr;
    // Whether the desktop has a keychain at all: the password dialog says so.
    KeychainPresence *m_keychain = nullptr;
    int m_pendingDisconnectVisible = -1;
    // The menu has been drawn once off the screen (see prepareMenu()).
    bool m_menuDrawnOnce = false;
    // start() has run and the session's start-up has not begun yet.
    bool m_sessionWaits = false;
    QString m_trayIconName;
    QString m_headerImageName;
    // What the header, the tooltip and the icon last told: the light, and the network it was
    // about.
    std::optional<std::pair<LinkSession::Light, QString>> m_shown;
};
