#include "platform/ToolProcess.h"

#include "platform/ToolProcessBackend.h"

#include <QPointer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <vector>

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

ToolProcess::ToolProcess(QObject *parent)
    : QObject(parent)
{
}

ToolProcess::~ToolProcess()
{
    // Deleted before its end: the program's output is no longer wanted.
    if (!m_finished && m_pid > 0)
        ToolBackend::cancel(this);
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
    run->m_id = ++lastId;
    run->m_outputLimit = outputLimit;
    run->m_deadline = std::chrono::steady_clock::now() + limit;
    const auto failed = [run](int error) {
        run->m_result.spawnError = error;
        QMetaObject::invokeMethod(run, [run] { run->deliver(); }, Qt::QueuedConnection);
        return run;
    };
    if (ToolBackend::isStopped())
        return failed(ECANCELED);

    const std::string path = program.toStdString();
    std::vector<std::string> args;
    args.reserve(size_t(arguments.size()) + 1);
    args.push_back(path);
    for (const QString &a : arguments)
        args.push_back(a.toStdString());
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    if (const int error = ToolBackend::launch(run, path.c_str(), argv.data()); error != 0)
        return failed(error);
    return run;
}

void ToolProcess::stopAll()
{
    ToolBackend::stopAll();
}

int ToolProcess::liveCount()
{
    return ToolBackend::liveCount();
}
