#include "system/ToolProcess.h"

#include "core/Wipe.h"
#include "system/ToolProcessBackend.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

quint64 lastId = 0;

// The leaders of the process groups not reaped yet, where a signal handler can read them. Runs
// go one at a time, and a lingering one for ten seconds at most: the slots are never all taken
// in practice; a group that finds none is still killed by every other way out.
constexpr int k_groupSlots = 256;
std::atomic<pid_t> groups[k_groupSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from signal handlers");

void groupReaped(pid_t pid)
{
    for (std::atomic<pid_t> &slot : groups) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

} // namespace

void ToolBackend::groupStarted(pid_t pid)
{
    for (std::atomic<pid_t> &slot : groups) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid))
            return;
    }
}

bool ToolBackend::tryWait(pid_t pid)
{
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    groupReaped(pid);
    return true;
}

bool ToolBackend::reapExiting(pid_t pid)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (tryWait(pid))
            return true;
        sched_yield();
    }
    return tryWait(pid);
}

void ToolProcess::killAllNow() noexcept
{
    for (std::atomic<pid_t> &slot : groups) {
        const pid_t pid = slot.load();
        if (pid > 0)
            ::kill(-pid, SIGKILL);
    }
}

namespace {

// A run that answers a function, and owns itself until it has.
class PlainRun final : public ToolRun
{
public:
    explicit PlainRun(Done done)
        : m_done(std::move(done))
    { }

    Done takeDone() { return std::move(m_done); }

private:
    // Gone before the function is called: what it starts finds the run table without it.
    void deliver() override
    {
        m_finished = true;
        const Result result = std::move(m_result);
        const Done done = std::move(m_done);
        delete this;
        done(result);
    }

    void applicationEnds() override
    {
        ToolRuns::instance().cancel(this);
        delete this;
    }

    Done m_done;
};

} // namespace

void ToolRun::start(const QString &program, const QStringList &arguments,
                    std::chrono::milliseconds limit, qsizetype outputLimit, Done done)
{
    // Such runs go with the application object, as runs that it owns do.
    static bool dropsWithApplication = false;
    if (!std::exchange(dropsWithApplication, true))
        qAddPostRoutine([] {
            dropsWithApplication = false;
            ToolRuns::instance().applicationEnds();
        });
    auto *run = new PlainRun(std::move(done));
    if (const int error = run->launch(program, arguments, limit, outputLimit); error != 0) {
        done = run->takeDone();
        delete run;
        Result failed;
        failed.spawnError = error;
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [done = std::move(done), failed] { done(failed); }, Qt::QueuedConnection);
        else
            done(failed);
    }
}

int ToolRun::launch(const QString &program, const QStringList &arguments,
                    std::chrono::milliseconds limit, qsizetype outputLimit)
{
    ToolRuns &runs = ToolRuns::instance();
    m_id = ++lastId;
    m_outputLimit = outputLimit;
    m_deadline = std::chrono::steady_clock::now() + limit;
    if (runs.isStopped())
        return ECANCELED;

    const std::string path = program.toStdString();
    QVarLengthArray<QByteArray, 4> args;
    for (const QString &a : arguments)
        args.push_back(a.toUtf8());
    QVarLengthArray<char *, 6> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int error = ToolBackend::launch(this, path.c_str(), argv.data());
    // The child has its own copy by now; a password among the arguments leaves none here.
    for (QByteArray &a : args)
        Wipe::bytes(a.data(), std::size_t(a.size()));
    return error;
}

ToolProcess::ToolProcess(QObject *parent)
    : QObject(parent)
{ }

ToolProcess::~ToolProcess()
{
    // Deleted before its end: the program's output is no longer wanted.
    if (!m_finished && m_pid > 0)
        ToolRuns::instance().cancel(this);
}

void ToolProcess::deliver()
{
    m_finished = true;
    QPointer<ToolProcess> guard(this);
    emit finished(m_result);
    if (guard && guard->m_deleteWhenFinished)
        delete guard.data();
}

ToolProcess *ToolProcess::start(const QString &program, const QStringList &arguments,
                                std::chrono::milliseconds limit, qsizetype outputLimit,
                                QObject *parent)
{
    auto *run = new ToolProcess(parent);
    if (const int error = run->launch(program, arguments, limit, outputLimit); error != 0) {
        run->m_result.spawnError = error;
        QMetaObject::invokeMethod(
            run, [run] { run->deliver(); }, Qt::QueuedConnection);
    }
    return run;
}

void ToolProcess::stopAll()
{
    ToolRuns::instance().stopAll();
}

int ToolProcess::liveCount()
{
    return ToolRuns::instance().liveCount();
}

ToolRuns::ToolRuns()
{
    m_watchdog = new QTimer(this);
    m_watchdog->setSingleShot(true);
    m_watchdog->setTimerType(Qt::PreciseTimer);
    connect(m_watchdog, &QTimer::timeout, this, &ToolRuns::deadlines);
}

bool ToolRuns::isStopped() const
{
    return m_stopped;
}

void ToolRuns::exitReaped(const Linger &) { }

void ToolRuns::idle() { }

bool ToolRuns::lookAtRuns()
{
    return false;
}

void ToolRuns::lookSoon()
{
    arm(Clock::now() + k_lookEvery);
}

void ToolRuns::stopIdleTimers()
{
    if (!m_reading.isEmpty())
        return;
    if (std::none_of(m_lingering.cbegin(), m_lingering.cend(),
                     [](const Linger &l) { return !l.killed; }))
        m_watchdog->stop();
}

void ToolRuns::begin(ToolRun *run, pid_t pid, int fd)
{
    run->m_pid = pid;
    run->m_fd = fd;
    m_reading.insert(run->m_id, run);
    watch(run);
    arm(run->m_deadline);
}

void ToolRuns::cancel(ToolRun *run)
{
    if (!m_reading.remove(run->m_id))
        return;
    unwatch(run);
    ::kill(-run->m_pid, SIGKILL);
    if (!run->m_reaped && !ToolBackend::tryWait(run->m_pid))
        linger(run->m_pid, run->m_deadline, true);
    stopIdleTimers();
}

void ToolRuns::stopAll()
{
    m_stopped = true;
    for (ToolRun *run : std::as_const(m_reading))
        ::kill(-run->m_pid, SIGKILL);
    for (auto it = m_lingering.cbegin(); it != m_lingering.cend(); ++it)
        ::kill(-it.key(), SIGKILL);
    // Killed children go within moments; give them a short while to be reaped, and leave any
    // that hangs in the kernel to the system, which reaps it when this process ends. The runs
    // still report what they read, if the loop runs again.
    for (int round = 0; round < 50 && liveCount() > 0; ++round) {
        reapExited();
        if (liveCount() > 0)
            ::usleep(10000);
    }
}

void ToolRuns::applicationEnds()
{
    const QList<quint64> ids = m_reading.keys();
    for (quint64 id : ids) {
        if (ToolRun *run = m_reading.value(id))
            run->applicationEnds();
    }
}

int ToolRuns::liveCount() const
{
    int live = int(m_lingering.size());
    for (const ToolRun *run : m_reading)
        live += run->m_reaped ? 0 : 1;
    return live;
}

bool ToolRuns::take(ToolRun *run, const char *data, ssize_t size)
{
    // Most answers come in one read: that one is kept as it is, with no room to grow.
    if (run->m_result.output.isEmpty())
        run->m_result.output = QByteArray(data, size);
    else
        run->m_result.output.append(data, size);
    if (run->m_outputLimit < 0 || run->m_result.output.size() <= run->m_outputLimit)
        return true;
    run->m_result.overflowed = true;
    endOutput(run, true);
    return false;
}

void ToolRuns::endOutput(ToolRun *run, bool kill)
{
    m_reading.remove(run->m_id);
    unwatch(run);
    if (kill)
        ::kill(-run->m_pid, SIGKILL);
    if (!run->m_reaped && !ToolBackend::reapExiting(run->m_pid))
        linger(run->m_pid, run->m_deadline, kill);
    run->m_reaped = true;
    if (m_reading.isEmpty() && m_lingering.isEmpty())
        idle();
    run->deliver();
    // After the answer: a run that it starts (the tick's second) finds the timers armed.
    stopIdleTimers();
}

void ToolRuns::reap(pid_t pid)
{
    const auto it = m_lingering.find(pid);
    if (it == m_lingering.end() || !ToolBackend::tryWait(pid))
        return;
    const Linger gone = *it;
    m_lingering.erase(it);
    exitReaped(gone);
    stopIdleTimers();
}

void ToolRuns::reapExited()
{
    for (ToolRun *run : std::as_const(m_reading)) {
        if (!run->m_reaped && ToolBackend::tryWait(run->m_pid))
            run->m_reaped = true;
    }
    const QList<pid_t> pids = m_lingering.keys();
    for (pid_t pid : pids)
        reap(pid);
}

void ToolRuns::linger(pid_t pid, Clock::time_point deadline, bool killed)
{
    Linger &linger = m_lingering[pid];
    linger.deadline = deadline;
    linger.killed = killed;
    watchExit(pid, linger);
    if (!killed)
        arm(deadline);
}

void ToolRuns::arm(Clock::time_point deadline)
{
    if (m_watchdog->isActive() && m_armedFor <= deadline)
        return;
    m_armedFor = deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    m_watchdog->start(std::max<qint64>(0, left.count()));
}

void ToolRuns::deadlines()
{
    const Clock::time_point now = Clock::now();
    QList<quint64> late;
    for (ToolRun *run : std::as_const(m_reading)) {
        if (run->m_deadline <= now)
            late << run->m_id;
    }
    for (quint64 id : late) {
        if (ToolRun *run = m_reading.value(id)) {
            run->m_result.timedOut = true;
            // What the program wrote before its time was up is part of the answer: what the
            // pipe holds now, without waiting for more.
            ::fcntl(run->m_fd, F_SETFL, O_NONBLOCK);
            char buffer[65536];
            ssize_t n;
            bool ended = false;
            while (!ended && (n = ::read(run->m_fd, buffer, sizeof buffer)) > 0)
                ended = !take(run, buffer, n);
            if (!ended)
                endOutput(run, true);
        }
    }
    for (auto it = m_lingering.begin(); it != m_lingering.end(); ++it) {
        if (!it->killed && it->deadline <= now) {
            ::kill(-it.key(), SIGKILL); // final: the exit is at hand, and its watch sees it
            it->killed = true;
        }
    }
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    for (const ToolRun *run : std::as_const(m_reading))
        consider(run->m_deadline);
    if (!m_reading.isEmpty() && lookAtRuns())
        consider(now + k_lookEvery);
    for (const Linger &linger : std::as_const(m_lingering)) {
        if (!linger.killed)
            consider(linger.deadline);
    }
    if (next)
        arm(*next);
}

int ToolBackend::launch(ToolRun *run, const char *path, char *const argv[])
{
    int fds[2];
    if (const int error = makePipe(fds); error != 0)
        return error;
    pid_t pid = -1;
    const int error = spawnChild(path, argv, fds[1], &pid);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        return error;
    }
    ToolRuns::instance().begin(run, pid, fds[0]);
    return 0;
}
