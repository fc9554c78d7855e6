#pragma once

#include "core/ConnectionAttempt.h"
#include "core/LinkParts.h"
#include "core/LinkWatch.h"
#include "core/ToolQueue.h"
#include "core/beamctl/NetworkRecord.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class OperationQueue;

// The link to the adapter, with no interface in it: it polls the tool every two seconds, joins
// and leaves networks, keeps passwords in the keychain, and says what there is to show through
// its signals. The menu, the tray and the dialogs listen, and hand the user's acts back.
//
// Nothing here waits. The tool's commands go through a first-in first-out queue and their answers
// come back through the event loop; keychain jobs continue when they report. What the program
// does is a series of operations (the start-up, a tick, a click, a dialog's answer), each run to
// its end before the next one starts, so that the link sees the same sequence as a program that
// waited: a click or a dialog's answer that comes meanwhile waits its turn, and a tick that comes
// meanwhile is held back and runs once the others are done.
//
// The keychain is the exception: it may wait for the user to answer an unlock prompt. While an
// operation waits for it, ticks run (the state and the list go on) and other operations still
// wait; once the keychain has answered, the operation goes on after the tick under way.
class LinkSession : public QObject
{
    Q_OBJECT
public:
    using Then = std::function<void()>;
    using Reply = ToolQueue::Reply;

    // What the header and the icon show of the link: down, coming up (or in an unknown state the
    // tool reports as under way), up, and no adapter at all (down too, but nothing to join).
    enum class Light { Off, Other, On, NoAdapter };
    Q_ENUM(Light)

    // The parts it is handed (core/LinkParts.h); the stores left out are kept in memory.
    explicit LinkSession(LinkParts parts = {}, QObject *parent = nullptr);
    // The runner carries out each tool command; the stores are kept in memory.
    explicit LinkSession(ToolQueue::Runner runner, QObject *parent = nullptr);
    ~LinkSession() override;

    // Start-up: drops any link, clears the choice and joins the first usable network. The ticks
    // start once it is done (or once it waits for the keychain).
    void start();

    // ---- what the user does; each takes effect in turn, after the operation under way ----
    // A network's row was clicked: joins it (asking for its password where none is kept), or asks
    // whether to leave it while the link is up on it.
    void choose(const QString &name, bool open);
    // Leaves the network: "-d", the choice cleared, the list again.
    void leaveNetwork();
    // The password asked for, and whether to keep it in the keychain.
    void givePassword(const QString &ssid, const QString &password, bool keep);
    // The password prompt was dismissed: the choice from before it is put back while the link is
    // still up on it, and cleared otherwise.
    void cancelPassword();

    // ---- steps, run inside an operation ----
    // Runs an operation in turn (see the class comment).
    void perform(std::function<void(Then done)> operation);
    // The timer's tick: the status poll, then the list, in turn.
    void refreshListLiFi();
    // The start-up's own join: the first usable network in the tool's order.
    void connectToLaunch(Then then);
    void resetSelectedLiFiName();
    void getList(Then then = {});
    void getStatus(Then then = {});
    // "-d", then "-c" with the name and the password if there is one.
    void connectToLifi(const QString &ssid, const std::optional<QString> &pswd, Then then = {});
    // The user leaves the network: "-d", the choice cleared, the list again.
    void leave(Then then = {});
    // The password prompt was dismissed (the choice, as cancelPassword() says; no list yet).
    void passwordCancelled();
    // Queues a tool command; the reply (if any) gets its answer.
    void beamctl(const QStringList &args, Reply reply = {});
    virtual void savePassword(const QString &ssid, const QString &pswd, Then then = {});
    virtual void getPassword(const QString &ssid, std::function<void(const QString &)> then);
    // "" removes the password of the network being joined.
    virtual void removePassword(const QString &ssid, Then then = {});

    // One record per name: its strongest report (the first among equals), in the tool's order.
    static NetworkList findDuplicatedSSID(const NetworkList &list);

    // ---- what there is ----
    const ConnectionAttempt &attempt() const { return m_attempt; }
    // Starts from an attempt under way, built through its own operations (a test's starting
    // point; the program itself never needs it).
    void resumeAttempt(const ConnectionAttempt &attempt) { m_attempt = attempt; }
    // The networks in the last list answer, as shown.
    const NetworkList &networks() const { return m_lastList; }
    // The network the user chose ("" when none): the one joined, being joined or asked for.
    QString chosen() const;
    // The network the link is up on now ("" when none).
    QString linkedNetwork() const;
    // The link is up, on this network.
    bool linkUpOn(const QString &name) const;
    // The link is up on this network, or a join of it is under way.
    bool linkUpOrComingOn(const QString &name) const;
    // The two-second timer; null once polling has stopped for good (no tool).
    QTimer *timer() const { return m_timer; }
    LinkWatch *linkWatch() const { return m_watch; }
    ToolQueue *tools() const { return m_tools; }
    PasswordStore *passwords() const { return m_passwords.get(); }
    // No operation under way or waiting, and no tool command queued.
    bool isIdle() const;

signals:
    // What the header and the icon show; comes with every status reply.
    void lightChanged(LinkSession::Light light);
    // Whether leaving makes sense: only while the link is up.
    void disconnectAvailable(bool available);
    // The networks to list, one per name, and the chosen one (its check mark).
    void listChanged(const NetworkList &networks, const QString &chosen);
    // Ask the user for this network's password; answered by givePassword() or cancelPassword().
    void passwordWanted(const QString &ssid);
    // The keychain did not keep the password the user asked it to keep (its reason, never the
    // password).
    void passwordNotKept(const QString &ssid, const QString &why);
    // Ask whether to leave this network, the one the link is up on; answered by leaveNetwork().
    void disconnectAsked(const QString &ssid);
    // A new act has started: a question still open from before is no longer asked.
    void questionsWithdrawn();
    // The tool is not installed where it is looked for: polling has stopped for good.
    void toolMissing(const QString &path);
    // No operation under way or waiting, and no tool command queued.
    void idle();

private:
    void tick();
    void runTick(Then done);
    // Wraps the continuation of a keychain step: ticks may run until it is called, and it then
    // runs once the tick under way has ended.
    template <typename... Args>
    std::function<void(Args...)>
    afterKeychain(std::type_identity_t<std::function<void(Args...)>> then);
    void keychainAnswered(Then resume);
    void chooseNow(const QString &name, bool open, Then done);
    // Runs the user's wish in turn; one that has not started by the time the next comes is
    // replaced by it: only the last one matters.
    void intend(std::function<void(Then done)> intent);
    void launchWalk(const NetworkList &networks, qsizetype index, Then then);
    void launchJoin(const QString &ssid, const QStringList &command, Then then);
    void applyStatus(const QString &status, bool afterGap, Then then);
    void statusError(const QString &status);
    void startTimer();
    // True, after a line on standard error, when a name or password cannot go to the tool whole.
    static bool refusedForTool(const QString &ssid, const QString &pswd = QString());

    std::shared_ptr<PasswordStore> m_passwords;
    std::shared_ptr<ChoiceStore> m_choice;
    std::function<void(QByteArrayView line)> m_output;
    ToolQueue *m_tools = nullptr;
    LinkWatch *m_watch = nullptr;
    OperationQueue *m_operations = nullptr;
    QPointer<QTimer> m_timer;
    ConnectionAttempt m_attempt;
    bool m_tickHeld = false;
    // A tick waits its turn among the operations (one at most).
    bool m_tickQueued = false;
    // The user's choice or leave that waits its turn; a newer one replaces it.
    std::shared_ptr<std::function<void(Then done)>> m_intent;
    // When the last status reply came (on a clock that counts sleep), -1 before the first.
    qint64 m_lastStatusAt = -1;
    bool m_startingUp = false;
    bool m_timerStarted = false;
    // Keychain steps under way, and whether a tick runs beside the operation waiting for one.
    int m_keychainWaits = 0;
    bool m_tickBeside = false;
    QList<Then> m_afterTick;
    // The network a password prompt asks for until it is answered, and the choice in force
    // before the click that opened it (put back by a cancel while the link is still up on it).
    QString m_prompted;
    QString m_choiceBeforePrompt;
    // The last list answer and what it gave, reused while the tool answers the same.
    QString m_lastListText;
    NetworkList m_lastList;
};
