#include "core/LinkSession.h"

#include "core/MemoryStores.h"
#include "core/OperationQueue.h"
#include "core/Wipe.h"
#include "core/beamctl/LinkStatus.h"
#include "core/beamctl/Protocol.h"

#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

#include <time.h>

namespace {
// More rows than this cannot be read in a menu: the strongest networks are shown, in the tool's
// order.
constexpr qsizetype kMaxRows = 200;

NetworkList strongestInToolOrder(const NetworkList &list, qsizetype count)
{
    if (list.size() <= count)
        return list;
    QList<qsizetype> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return list.at(a).strength > list.at(b).strength;
    });
    order.resize(count);
    std::sort(order.begin(), order.end());
    NetworkList kept;
    kept.reserve(count);
    for (qsizetype i : order)
        kept.append(list.at(i));
    return kept;
}

// Status replies further apart than this (the two-second cadence, four times over) came across a
// gap: the machine slept, or the program was stopped.
constexpr qint64 kCadenceGapMs = 4 * Key::Timer::k_LookingForLiFi * 1000;

// Milliseconds on a clock that goes on while the machine sleeps.
qint64 sinceBootMs()
{
    timespec now{};
#ifdef CLOCK_BOOTTIME
    ::clock_gettime(CLOCK_BOOTTIME, &now);
#else
    ::clock_gettime(CLOCK_MONOTONIC, &now); // macOS: it goes on during sleep
#endif
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// No state word comes near this: a longer reply is cut, so that a tool gone wrong cannot flood
// standard output (every reply is written there, every two seconds).
constexpr qsizetype kPrintedReplyLimit = 4096;

// A reply as it is written on standard output: as it is, but cut past the limit, and with every
// control character other than its final line end shown escaped, so that nothing in it reaches a
// terminal as a command (a title change, a cleared screen). A byte that was not UTF-8 is shown as
// the byte it was.
QString printable(const QString &reply)
{
    const bool cut = reply.size() > kPrintedReplyLimit;
    const QStringView kept = QStringView(reply).left(kPrintedReplyLimit);
    const bool endsLine = !cut && kept.endsWith(u'\n');
    const QStringView body = endsLine ? kept.chopped(1) : kept;
    QString shown;
    shown.reserve(body.size() + 16);
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < body.size() && body.at(i + 1).isLowSurrogate()) {
            shown += c;
            shown += body.at(++i);
        } else if (c.isSurrogate()) {
            shown += QStringLiteral("\\x%1").arg(int(u & 0xff), 2, 16, QLatin1Char('0'));
        } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) {
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    if (cut)
        shown += QStringLiteral("... [%1 more characters not shown]")
                     .arg(reply.size() - kPrintedReplyLimit);
    if (endsLine)
        shown += u'\n';
    return shown;
}
} // namespace

LinkSession::LinkSession(ToolQueue::Runner runner, QObject *parent)
    : LinkSession(LinkParts{std::move(runner), {}, {}, {}}, parent)
{ }

LinkSession::LinkSession(LinkParts parts, QObject *parent)
    : QObject(parent)
    , m_passwords(parts.passwords ? std::move(parts.passwords)
                                  : std::make_shared<MemoryPasswordStore>())
    , m_choice(parts.choice ? std::move(parts.choice) : std::make_shared<MemoryChoiceStore>())
    , m_output(std::move(parts.output))
    , m_tools(new ToolQueue(std::move(parts.runner), this))
    , m_watch(new LinkWatch(this))
    , m_operations(new OperationQueue(this))
{
    connect(m_operations, &OperationQueue::idle, this, [this] {
        // A tick that came during an operation runs now, once.
        if (m_tickHeld && m_timer && m_timer->isActive()) {
            m_tickHeld = false;
            tick();
            return;
        }
        m_tickHeld = false;
        if (isIdle())
            emit idle();
    });
}

LinkSession::~LinkSession() = default;

bool LinkSession::isIdle() const
{
    return !m_operations->isBusy() && m_tools->isIdle();
}

void LinkSession::perform(std::function<void(Then done)> operation)
{
    m_operations->run(std::move(operation));
}

void LinkSession::start()
{
    m_timer = new QTimer(this);
    m_timer->setInterval(std::chrono::seconds(Key::Timer::k_LookingForLiFi));
    connect(m_timer, &QTimer::timeout, this, [this] { refreshListLiFi(); });

    m_startingUp = true;
    perform([this](Then done) {
        // Every start first drops whatever link the adapter has.
        beamctl({Key::Beamctl::k_disconnect});
        m_watch->linkDropped();
        resetSelectedLiFiName();
        connectToLaunch([this, done] {
            m_startingUp = false;
            // The first tick comes two seconds after the start-up is done.
            startTimer();
            done();
        });
    });
}

void LinkSession::startTimer()
{
    if (m_timer && !m_timerStarted) {
        m_timerStarted = true;
        m_timer->start();
    }
}

void LinkSession::refreshListLiFi()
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
                refreshListLiFi();
            }
        });
        return;
    }
    // A tick beside an operation that waits for the keychain is still under way: the next one
    // runs when it ends.
    if (m_keychainWaits > 0 && m_operations->isBusy()) {
        m_tickHeld = true;
        return;
    }
    // A tick never starts inside another operation, nor while the last tick is still under way:
    // it takes its turn after them (at most one waits). The user's wishes that wait are one at
    // most too (see intend()), so the status goes on at its cadence through any burst of clicks.
    if (m_operations->isBusy()) {
        if (!m_tickQueued) {
            m_tickQueued = true;
            perform([this](Then done) {
                m_tickQueued = false;
                if (!m_timer) {
                    done(); // polling has stopped for good meanwhile
                    return;
                }
                runTick(done);
            });
        }
        return;
    }
    tick();
}

void LinkSession::tick()
{
    perform([this](Then done) { runTick(done); });
}

void LinkSession::runTick(Then done)
{
    getStatus([this, done] { getList(done); });
}

template <typename... Args>
std::function<void(Args...)>
LinkSession::afterKeychain(std::type_identity_t<std::function<void(Args...)>> then)
{
    ++m_keychainWaits;
    // The start-up's ticks begin while its keychain look-ups wait: the header and the list do not
    // wait for an unlock prompt.
    if (m_startingUp)
        startTimer();
    return [this, then](Args... args) { keychainAnswered([then, args...] { then(args...); }); };
}

void LinkSession::keychainAnswered(Then resume)
{
    --m_keychainWaits;
    if (m_tickBeside)
        m_afterTick.append(std::move(resume));
    else
        resume();
}

void LinkSession::resetSelectedLiFiName()
{
    m_choice->setSelectedLiFi(QStringLiteral(""));
}

void LinkSession::beamctl(const QStringList &args, Reply reply)
{
    m_tools->enqueue(args, this, std::move(reply));
}

QString LinkSession::chosen() const
{
    return m_choice->selectedLiFi();
}

QString LinkSession::linkedNetwork() const
{
    return m_watch->state() == LinkWatch::State::On ? m_watch->network() : QString();
}

bool LinkSession::linkUpOn(const QString &name) const
{
    return m_watch->state() == LinkWatch::State::On && m_watch->network() == name;
}

bool LinkSession::linkUpOrComingOn(const QString &name) const
{
    return m_watch->state() != LinkWatch::State::Off && m_watch->network() == name;
}

// ---- network list --------------------------------------------------------------------------

void LinkSession::getList(Then then)
{
    beamctl({Key::Beamctl::k_list}, [this, then](const QString &output) {
        // The same answer as last time gives the same records: only the choice may have moved.
        if (output != m_lastListText || m_lastListText.isNull()) {
            m_lastListText = output;
            const std::optional<NetworkList> records = NetworkRecord::listFromOutput(output);
            m_lastList = records && !records->isEmpty()
                ? strongestInToolOrder(findDuplicatedSSID(*records), kMaxRows)
                : NetworkList();
        }
        emit listChanged(m_lastList, m_choice->selectedLiFi());
        if (then)
            then();
    });
}

NetworkList LinkSession::findDuplicatedSSID(const NetworkList &list)
{
    // One pass finds, for every name, its strongest report (the first among equals); a second
    // keeps those in the tool's order.
    QHash<QString, qsizetype> strongest;
    strongest.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const auto known = strongest.find(list.at(i).ssid);
        if (known == strongest.end())
            strongest.insert(list.at(i).ssid, i);
        else if (list.at(i).strength > list.at(*known).strength)
            *known = i;
    }
    if (strongest.size() == list.size())
        return list;
    NetworkList survivors;
    survivors.reserve(strongest.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (strongest.value(list.at(i).ssid) == i)
            survivors.append(list.at(i));
    }
    return survivors;
}

// ---- status --------------------------------------------------------------------------------

void LinkSession::getStatus(Then then)
{
    beamctl({Key::Beamctl::k_status}, [this, then](const QString &status) {
        if (m_output)
            m_output(printable(status).toUtf8() + '\n');
        // Time asleep counts: a gap between two replies is a gap, whatever its cause.
        const qint64 now = sinceBootMs();
        const bool afterGap = m_lastStatusAt >= 0 && now - m_lastStatusAt > kCadenceGapMs;
        m_lastStatusAt = now;
        applyStatus(status, afterGap, then);
    });
}

void LinkSession::applyStatus(const QString &status, bool afterGap, Then then)
{
    const LinkStatus::Reply reply = LinkStatus::classify(status);
    // Leaving makes sense only while connected.
    emit disconnectAvailable(reply == LinkStatus::Reply::Connected);
    switch (reply) {
    case LinkStatus::Reply::Connected: {
        m_watch->polled(reply,
                        m_attempt.SSIDtoConnect.isEmpty() ? m_choice->selectedLiFi()
                                                          : m_attempt.SSIDtoConnect);
        const QString joined = m_attempt.connectedSeen();
        emit lightChanged(Light::On);
        if (!joined.isEmpty())
            m_choice->setSelectedLiFi(joined);
        break;
    }
    case LinkStatus::Reply::NotConnected: {
        const QString joining = m_attempt.SSIDtoConnect;
        const bool inRange = std::any_of(m_lastList.cbegin(), m_lastList.cend(),
                                         [&](const NetworkRecord &r) { return r.ssid == joining; });
        const ConnectionAttempt::Verdict verdict = m_attempt.notConnectedSeen(inRange, afterGap);
        if (verdict == ConnectionAttempt::Verdict::GiveUp) {
            // The password keeps failing: forget it, and the choice with it. It is the password
            // of the network being joined, whatever the user has clicked since. The deletion is
            // started, not waited for: the poll goes on whatever the keychain takes.
            removePassword(joining);
            m_attempt.givenUp();
            resetSelectedLiFiName();
            m_watch->gaveUp();
        } else if (verdict == ConnectionAttempt::Verdict::ChoiceCleared) {
            m_watch->polled(reply, m_choice->selectedLiFi());
            resetSelectedLiFiName();
            emit lightChanged(Light::Off);
            break;
        }
        m_watch->polled(reply, m_choice->selectedLiFi());
        emit lightChanged(Light::Off);
        break;
    }
    case LinkStatus::Reply::InProgress:
        m_watch->polled(reply, m_choice->selectedLiFi());
        emit lightChanged(Light::Other);
        break;
    case LinkStatus::Reply::Other:
        m_watch->polled(reply, m_choice->selectedLiFi());
        emit lightChanged(status == Key::Beamctl::k_responceNoInterface ? Light::NoAdapter
                                                                        : Light::Off);
        statusError(status);
        break;
    }
    if (then)
        then();
}

void LinkSession::statusError(const QString &status)
{
    if (!status.contains(Key::Error::k_beamctlInstall))
        return;
    // Without the tool there is nothing to poll: stop for good and say so.
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
    }
    m_tickHeld = false;
    emit toolMissing(ToolQueue::toolPath());
}

// ---- launch join ---------------------------------------------------------------------------

void LinkSession::connectToLaunch(Then then)
{
    beamctl({Key::Beamctl::k_list}, [this, then](const QString &output) {
        const std::optional<NetworkList> scanned = NetworkRecord::listFromOutput(output);
        if (!scanned || scanned->isEmpty()) {
            m_attempt.nothingJoinedAtLaunch();
            then();
            return;
        }
        // The first usable network in the tool's order: an open one, or one with a kept password.
        launchWalk(findDuplicatedSSID(*scanned), 0, then);
    });
}

void LinkSession::launchWalk(const NetworkList &networks, qsizetype index, Then then)
{
    for (; index < networks.size(); ++index) {
        const QString ssid = networks.at(index).ssid;
        if (networks.at(index).isOpen) {
            if (refusedForTool(ssid))
                continue;
            launchJoin(ssid, {Key::Beamctl::k_connect, ssid}, then);
            return;
        }
        if (refusedForTool(ssid))
            continue;
        getPassword(ssid,
                    afterKeychain<const QString &>(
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

void LinkSession::launchJoin(const QString &ssid, const QStringList &command, Then then)
{
    // No "-d" first: the start-up has just sent one. The choice is stored once the command is out.
    const bool withPassword = command.size() > 2;
    beamctl(command, [this, ssid, withPassword, then](const QString &) {
        m_watch->joinSent(ssid, true);
        // The launch join is not counted as an attempt.
        m_attempt.launchJoinSent(ssid, withPassword);
        m_choice->setSelectedLiFi(ssid);
        then();
    });
}

// ---- what the user does --------------------------------------------------------------------

void LinkSession::intend(std::function<void(Then done)> intent)
{
    if (m_intent) {
        *m_intent = std::move(intent);
        return;
    }
    auto slot = std::make_shared<std::function<void(Then done)>>(std::move(intent));
    m_intent = slot;
    perform([this, slot](Then done) {
        // From now on a new wish waits for this one to end.
        if (m_intent == slot)
            m_intent.reset();
        (*slot)(done);
    });
}

void LinkSession::leaveNetwork()
{
    intend([this](Then done) {
        emit questionsWithdrawn();
        leave(done);
    });
}

void LinkSession::leave(Then then)
{
    beamctl({Key::Beamctl::k_disconnect});
    m_watch->linkDropped();
    // The user left on purpose: the failures that follow must not count against the password.
    m_attempt.left();
    resetSelectedLiFiName();
    getList(std::move(then));
}

void LinkSession::choose(const QString &name, bool open)
{
    intend([this, name, open](Then done) { chooseNow(name, open, done); });
}

void LinkSession::chooseNow(const QString &name, bool open, Then done)
{
    emit questionsWithdrawn();
    const QString stored = m_choice->selectedLiFi();

    // A name the tool cannot take whole is neither chosen nor looked up in the keychain (it would
    // reach the keychain cut, as another network's name). A prompt it withdrew is dismissed as by
    // Cancel: the choice from before it comes back.
    if (refusedForTool(name)) {
        if (!m_prompted.isEmpty())
            passwordCancelled();
        done();
        return;
    }
    // The question is asked while the link is up, or coming up, on the network clicked: a join
    // under way can be stopped there. A chosen network whose link is down is joined again.
    if (name == stored && linkUpOrComingOn(name)) {
        emit disconnectAsked(name);
        done();
        return;
    }
    // A click that replaces an unanswered prompt keeps the choice from before that prompt.
    if (stored != m_prompted || m_prompted.isEmpty())
        m_choiceBeforePrompt = stored;
    m_prompted.clear();
    m_choice->setSelectedLiFi(name);
    getList([this, name, open, done] {
        if (open) {
            connectToLifi(name, std::nullopt, done);
            return;
        }
        getPassword(name,
                    afterKeychain<const QString &>([this, name, done](const QString &password) {
                        if (!password.isEmpty()) {
                            connectToLifi(name, password, done);
                            return;
                        }
                        m_prompted = name;
                        emit passwordWanted(name);
                        done();
                    }));
    });
}

void LinkSession::givePassword(const QString &ssid, const QString &password, bool keep)
{
    m_prompted.clear();
    perform([this, password, ssid, keep](Then done) {
        if (!keep) {
            connectToLifi(ssid, password, done);
            return;
        }
        savePassword(ssid, password, afterKeychain<>([this, ssid, password, done] {
                         connectToLifi(ssid, password, done);
                     }));
    });
}

void LinkSession::cancelPassword()
{
    perform([this](Then done) {
        passwordCancelled();
        getList(done);
    });
}

void LinkSession::passwordCancelled()
{
    const QString before = std::exchange(m_choiceBeforePrompt, QString());
    m_prompted.clear();
    // The network asked for was never joined. The link may still be up on the one chosen before:
    // that one stays the choice.
    if (!before.isEmpty() && linkUpOn(before))
        m_choice->setSelectedLiFi(before);
    else
        resetSelectedLiFiName();
}

bool LinkSession::refusedForTool(const QString &ssid, const QString &pswd)
{
    // An argument ends at its first zero character on its way to the tool: it would join another
    // network, or send another password, than the one named. A name with bytes that were not
    // UTF-8 could reach the tool, but not the keychain or the preferences, as it came.
    const bool inName = !NetworkRecord::canBeJoined(ssid);
    if (!inName && !pswd.contains(QChar(u'\0')))
        return false;
    std::fputs(inName ? "lifi-menu: not joining: the network name holds a NUL character or a byte "
                        "that is not UTF-8, which cannot be passed on whole.\n"
                      : "lifi-menu: not joining: the password holds a NUL character, which cannot "
                        "be passed to the tool.\n",
               stderr);
    std::fflush(stderr);
    return true;
}

void LinkSession::connectToLifi(const QString &ssid, const std::optional<QString> &pswd, Then then)
{
    // Once the tool has the password, nothing here needs it: it is wiped, in every copy that
    // shares its characters (the dialog's, the operation's, the queued command's).
    const QString secret = pswd.value_or(QString());
    if (refusedForTool(ssid, secret)) {
        Wipe::text(secret);
        if (then)
            then();
        return;
    }
    QStringList command{Key::Beamctl::k_connect, ssid};
    if (pswd)
        command << secret;
    beamctl({Key::Beamctl::k_disconnect});
    beamctl(command, [this, ssid, secret, withPassword = pswd.has_value(), then](const QString &) {
        Wipe::text(secret);
        m_attempt.joinSent(ssid, withPassword);
        m_watch->joinSent(ssid, false);
        // With a password, the header tells at once how the join goes.
        if (withPassword)
            getStatus(then);
        else if (then)
            then();
    });
}

// ---- passwords -----------------------------------------------------------------------------

void LinkSession::savePassword(const QString &ssid, const QString &pswd, Then then)
{
    m_passwords->save(
        ssid, pswd, this,
        [then] {
            if (then)
                then();
        },
        [this, ssid](const QString &why) { emit passwordNotKept(ssid, why); });
}

void LinkSession::getPassword(const QString &ssid, std::function<void(const QString &)> then)
{
    m_passwords->load(ssid, this, [then](const std::optional<QString> &password) {
        // A kept password the tool cannot take whole counts as none: the start-up goes on to the
        // next network, a click asks for the password. (The name is looked at where it goes to
        // the tool.)
        if (password && refusedForTool(QString(), *password)) {
            then(QStringLiteral(""));
            return;
        }
        then(password.value_or(QStringLiteral("")));
    });
}

void LinkSession::removePassword(const QString &ssid, Then then)
{
    // The status poll passes the network being joined, which may be "": then that one's.
    m_passwords->remove(ssid.isEmpty() ? m_attempt.SSIDtoConnect : ssid, this, [then] {
        if (then)
            then();
    });
}
