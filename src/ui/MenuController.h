#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <type_traits>
#include <memory>
#include <optional>

#include <QPoint>

#include "core/ConnectionAttempt.h"
#include "core/LinkWatch.h"
#include "platform/ToolQueue.h"
#include "ui/view/ListMenuItem.h"
#include "ui/window/DisconnectWindow.h"
#include "ui/window/ErrorWindow.h"
#include "ui/window/PassWordWindow.h"

class Bundle;

class NetworkRows;
class OperationQueue;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidgetAction;
class StatusView;
class TrayItem;

// The one object that lives for the whole run: it owns the tray icon, drives the menu, polls the
// adapter tool every two seconds and carries the state of a connection attempt.
//
// Nothing here waits. The tool's commands go through a first-in first-out queue and their answers
// come back through the event loop; keychain jobs continue when they report. What the program
// does is a series of operations (the start-up, a tick, a click, a dialog's answer), each run to
// its end before the next one starts, so that the state machine sees the same sequence as a
// program that waited: a click or a dialog's answer that comes meanwhile waits its turn, and a
// tick that comes meanwhile is held back and runs once the others are done.
//
// The keychain is the exception: it may wait for the user to answer an unlock prompt. While an
// operation waits for it, ticks run (the state and the list go on) and other operations still
// wait; once the keychain has answered, the operation goes on after the tick under way.
class MenuController : public QObject,
                       public PassWordWindowDelegate,
                       public DisconnectWindowDelegate,
                       public ErrorWindowDelegate
{
    Q_OBJECT
public:
    using Then = std::function<void()>;
    using Reply = ToolQueue::Reply;

    // The runner carries out each tool command; by default the tool runs as a child process.
    explicit MenuController(ToolQueue::Runner runner = {}, QObject *parent = nullptr);
    ~MenuController() override;

    // Start-up: drops any link, clears the choice and joins the first usable network. The main
    // interface runs it right after constructing the controller, so that a subclass sees its
    // overrides. The refresh timer starts once it is done.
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

    QPointer<QTimer> timer;
    std::unique_ptr<PassWordWindow> passWordWindow;
    std::unique_ptr<DisconnectWindow> disconnectWindow;
    std::unique_ptr<ErrorWindow> errorWindow;
    const Bundle *bundle = nullptr;
    qint64 nbLiFiDisplay = 0;
    ConnectionAttempt attempt;
    std::unique_ptr<QSystemTrayIcon> liFiItem;

    virtual void connectToLaunch(Then then);
    virtual void resetSelectedLiFiName();
    virtual void refreshListLiFi(QTimer *timer);
    virtual void getList(Then then = {});
    virtual QJsonArray findDuplicatedSSID(const QJsonArray &list);
    virtual void cleanLifiList();
    // A menu item of the network list (the placeholder "..." or a row): triggered from the
    // keyboard, it clicks the connect button of the row it carries, or hands itself to
    // connectLiFi() when it carries none.
    ListMenuItem *makeListMenuItem(const QString &title, QObject *parent);
    virtual void getStatus(Then then = {});
    virtual void statusError(const QString &status);
    // User actions: they take effect in turn, after the operation under way.
    virtual void disconnectLiFi(QObject *sender);
    virtual void connectLiFi(QObject *sender);
    // Queues a tool command; the reply (if any) gets its answer.
    void beamctl(const QStringList &args, Reply reply = {});
    virtual void connectToLifi(const QString &ssid, Then then = {});
    virtual void connectToLifi(const QString &ssid, const QString &pswd, Then then = {});
    virtual void savePassword(const QString &ssid, const QString &pswd, Then then = {});
    virtual void getPassword(const QString &ssid, std::function<void(const QString &)> then);
    virtual void removePassword(const QString &ssid, Then then = {});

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
    LinkWatch *linkWatch() const { return m_watch; }
    ToolQueue *tools() const { return m_tools; }
    // Where the icon is: Qt's tray icon, or the program's own item with the menu exported.
    TrayItem *trayItem() const { return m_tray; }

signals:
    // The controller has become idle (see isIdle()).
    void idle();

private:
    // Runs an operation in turn (see the class comment).
    void perform(std::function<void(Then done)> operation);
    void tick();
    // The status poll, then the list.
    void runTick(Then done);
    // Wraps the continuation of a keychain step: ticks may run until it is called, and it then
    // runs once the tick under way has ended.
    template<typename... Args>
    std::function<void(Args...)> afterKeychain(std::type_identity_t<std::function<void(Args...)>> then);
    void keychainAnswered(Then resume);
    void connectLiFiNamed(const QString &name, qint64 tag, Then done);
    void launchWalk(const QJsonArray &networks, qsizetype index, Then then);
    void launchJoin(const QString &ssid, const QStringList &command, Then then);
    // "-d", then "-c" with the name and the password if there is one.
    void join(const QString &ssid, const std::optional<QString> &pswd, Then then);
    // The user leaves the network: "-d", the choice cleared, the list again.
    void leave(Then then);
    // At the pointer, or where a tray host says.
    void popUpMenu(std::optional<QPoint> at = std::nullopt);
    void closeMenu();
    void showHeader(const QString &text, const QString &imageName);
    // The header's dot as its item's icon, for a tray that draws the menu.
    void exportHeaderDot();
    // The tray icon for the link's state and, while joined, the network's strength.
    QString trayIconName() const;
    void refreshTrayIcon();
    void setDisconnectVisible(bool visible);
    void applyStatus(const QString &status, Then then);
    // The link is up, on this network.
    bool linkUpOn(const QString &name) const;
    // True, after a line on standard error, when a name or password cannot go to the tool whole.
    static bool refusedForTool(const QString &ssid, const QString &pswd = QString());

    ToolQueue *m_tools = nullptr;
    LinkWatch *m_watch = nullptr;
    OperationQueue *m_operations = nullptr;
    NetworkRows *m_rows = nullptr;
    TrayItem *m_tray = nullptr;
    bool m_tickHeld = false;
    bool m_startingUp = false;
    // Keychain steps under way, and whether a tick runs beside the operation waiting for one.
    int m_keychainWaits = 0;
    bool m_tickBeside = false;
    QList<Then> m_afterTick;
    bool m_timerStarted = false;
    int m_pendingDisconnectVisible = -1;
    // The network a password prompt asks for until it is answered, and the choice in force
    // before the click that opened it (put back by Cancel while the link is still up on it).
    QString m_prompted;
    QString m_choiceBeforePrompt;
    // The last list answer and what it gave, reused while the tool answers the same.
    QString m_trayIconName;
    QString m_headerImageName;
    QString m_lastListText;
    QJsonArray m_lastList;
};
