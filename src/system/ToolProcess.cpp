#include "system/ToolProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

// The leaders of the process groups not reaped yet, where a signal handler can read them. Runs
// go one at a time, and a lingering one for ten seconds at most: the slots are never all taken
// in practice; a group that finds none is still killed by every other way out.
constexpr int k_groupSlots = 256;
std::atomic<pid_t> groups[k_groupSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from signal handlers");

void groupStarted(pid_t pid)
{
    for (std::atomic<pid_t> &slot : groups) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid))
            return;
    }
}

void groupReaped(pid_t pid)
{
    for (std::atomic<pid_t> &slot : groups) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

bool stopped = false;

// A pipe for a run's output whose ends the tool does not inherit: the write end becomes its
// standard output only. Neither end is one of the standard three, so that what the child makes
// of those (standard input from /dev/null) never closes the write end. The read end does not
// block: it is read as much as it holds, a bounded piece at a time.
int makePipe(int fds[2])
{
#ifdef Q_OS_LINUX
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
#else
    // Between pipe() and fcntl() a program started from another thread would inherit the ends:
    // runs are started from the main thread, and the program starts no other child.
    if (::pipe(fds) != 0)
        return errno;
    for (int i = 0; i < 2; ++i)
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
#endif
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > STDERR_FILENO)
            continue;
        const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        ::close(fds[i]);
        fds[i] = moved;
        if (moved < 0) {
            ::close(fds[1 - i]);
            return error;
        }
    }
    if (::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return error;
    }
    return 0;
}

// QProcess tells why a start failed in words only ("execve: " and the system's text for the
// errno): the errno whose text ends it, the longest such text where several would.
int startError(const QProcess &process, const QString &program)
{
    const QString said = process.errorString();
    int found = 0;
    qsizetype foundLength = 0;
    for (int number = 1; number < 256; ++number) {
        const QString text = qt_error_string(number);
        if (!text.isEmpty() && text.size() > foundLength && said.endsWith(text)) {
            found = number;
            foundLength = text.size();
        }
    }
    if (found != 0)
        return found;
    // Words of Qt's own (no such file, for one): what the system says of the file now.
    const QByteArray path = QFile::encodeName(program);
    if (::access(path.constData(), X_OK) != 0)
        return errno;
    return ENOEXEC;
}

} // namespace

// One program being run: its QProcess (which starts and reaps it), the pipe of its output, and
// its time limit. It lives until the program has been reaped and its output has ended, whoever
// still waits for the answer; the answer goes out as soon as the output has ended.
class ToolWatch : public QObject
{
public:
    using Deliver = std::function<void(ToolRun::Result &&result)>;

    explicit ToolWatch(Deliver deliver)
        : m_deliver(std::move(deliver))
    {
        all().append(this);
    }

    ~ToolWatch() override
    {
        all().removeOne(this);
        closePipe();
        if (m_pid > 0 && !m_reaped)
            ::kill(-m_pid, SIGKILL); // QProcess's own destructor reaps it
        if (m_pid > 0)
            groupReaped(m_pid);
    }

    static QList<ToolWatch *> &all()
    {
        static QList<ToolWatch *> watches;
        return watches;
    }

    // Starts the program: 0, or the errno of a start that failed (nothing is watched then, and
    // nothing delivered).
    int launch(const QString &program, const QStringList &arguments,
               std::chrono::milliseconds limit, qsizetype outputLimit);

    // The answer is no longer wanted: the program's group goes, and it is reaped when it has
    // exited.
    void cancel()
    {
        m_deliver = nullptr;
        if (!m_outputEnded) {
            m_outputEnded = true;
            closePipe();
            killGroup();
        }
        doneIfAllOver();
    }

    void killGroup()
    {
        if (m_pid > 0 && !m_groupKilled) {
            ::kill(-m_pid, SIGKILL);
            m_groupKilled = true;
        }
    }

    bool isReaped() const { return m_pid <= 0 || m_reaped; }

    // Waits (a bounded while, no event loop) for a killed program to be reaped.
    void reapNow(int msecs)
    {
        if (m_process && !m_reaped)
            m_process->waitForFinished(msecs);
    }

private:
    void readOutput();
    void take(const char *data, qsizetype size);
    void endOutput(bool kill);
    void timeIsUp();
    void reaped();
    void failedToStart();
    void closePipe()
    {
        delete m_notifier;
        m_notifier = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void doneIfAllOver()
    {
        if (m_outputEnded && isReaped() && !m_deleting) {
            m_deleting = true;
            m_timer.stop();
            deleteLater();
        }
    }

    Deliver m_deliver;
    ToolRun::Result m_result;
    QProcess *m_process = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_timer; // the time limit
    QString m_program;
    qsizetype m_outputLimit = ToolRun::k_unlimitedOutput;
    int m_fd = -1;
    pid_t m_pid = -1;
    bool m_outputEnded = false;
    bool m_reaped = false;
    bool m_groupKilled = false;
    bool m_deleting = false;
};

int ToolWatch::launch(const QString &program, const QStringList &arguments,
                      std::chrono::milliseconds limit, qsizetype outputLimit)
{
    if (stopped)
        return ECANCELED;
    int fds[2];
    if (const int error = makePipe(fds); error != 0)
        return error;
    m_program = program;
    m_outputLimit = outputLimit;

    m_process = new QProcess(this);
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    // Standard error is the program's own; standard output is the pipe, put in place below.
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    const int out = fds[1];
    [[maybe_unused]] const pid_t parent = ::getpid();
    // In the child, system calls only: default signal handling with nothing blocked (whatever
    // this program ignores or blocks), a process group of its own, and the pipe as standard
    // output.
    m_process->setChildProcessModifier([out, parent] {
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number) {
            if (number != SIGKILL && number != SIGSTOP)
                ::sigaction(number, &byDefault, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
#ifdef Q_OS_LINUX
        // The tool dies with this process, however it ends (even by SIGKILL, where no code of
        // ours runs). The signal comes when the thread that started it ends: runs are started
        // from the main thread only. A parent already gone before the request took effect is
        // seen as a new parent.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
#endif
        if (::setpgid(0, 0) != 0 || ::dup2(out, STDOUT_FILENO) < 0
            || ::sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
            ::_exit(127);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failedToStart();
    });
    connect(m_process, &QProcess::finished, this, &ToolWatch::reaped);

    m_process->start();
    ::close(out);
    // The child has replaced itself by now, or failed to: a start that fails is known here.
    if (m_process->state() == QProcess::Starting)
        m_process->waitForStarted(30000);
    if (m_process->state() == QProcess::NotRunning) {
        const int error = startError(*m_process, program);
        ::close(fds[0]);
        m_process->disconnect(this);
        m_outputEnded = true;
        m_reaped = true;
        return error;
    }
    m_pid = pid_t(m_process->processId());
    // The child makes its group itself; made here too, no signal sent to it early misses.
    ::setpgid(m_pid, m_pid);
    groupStarted(m_pid);

    m_fd = fds[0];
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ToolWatch::readOutput);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ToolWatch::timeIsUp);
    m_timer.start(limit);
    return 0;
}

// A few pieces of 64 KiB at most per wake-up: the loop comes back while there is more.
void ToolWatch::readOutput()
{
    char buffer[65536];
    for (int piece = 0; piece < 4 && !m_outputEnded; ++piece) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            take(buffer, n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            endOutput(false);
        } else if (errno == EAGAIN) {
            return;
        }
    }
}

void ToolWatch::take(const char *data, qsizetype size)
{
    // Most answers come in one read: that one is kept as it is, with no room to grow.
    if (m_result.output.isEmpty())
        m_result.output = QByteArray(data, size);
    else
        m_result.output.append(data, size);
    if (m_outputLimit >= 0 && m_result.output.size() > m_outputLimit) {
        m_result.overflowed = true;
        endOutput(true);
    }
}

// The answer is complete (or cut at a limit, kill): it goes out now, whether or not the program
// has exited yet. One that has not is reaped when it does, and killed at its time limit.
void ToolWatch::endOutput(bool kill)
{
    m_outputEnded = true;
    closePipe();
    if (kill)
        killGroup();
    QPointer<ToolWatch> guard(this);
    if (Deliver deliver = std::exchange(m_deliver, nullptr))
        deliver(std::move(m_result));
    if (guard)
        doneIfAllOver();
}

void ToolWatch::timeIsUp()
{
    if (m_outputEnded) {
        killGroup(); // it outlived its output
        return;
    }
    m_result.timedOut = true;
    // What the program wrote before its time was up is part of the answer: what the pipe holds
    // now, without waiting for more.
    char buffer[65536];
    ssize_t n;
    while (!m_outputEnded && (n = ::read(m_fd, buffer, sizeof buffer)) > 0)
        take(buffer, n);
    if (!m_outputEnded)
        endOutput(true);
}

void ToolWatch::reaped()
{
    m_reaped = true;
    groupReaped(m_pid);
    // A helper of its group may still hold the pipe: the answer waits for it, up to the limit.
    doneIfAllOver();
}

void ToolWatch::failedToStart()
{
    // Only where waitForStarted() gave up before the child could say: it is known from here on.
    if (m_fd < 0)
        return;
    m_result = ToolRun::Result();
    m_result.spawnError = startError(*m_process, m_program);
    m_reaped = true;
    groupReaped(m_pid);
    endOutput(false);
}

namespace {

void applicationEnds()
{
    // Such runs go with the application object: their groups killed, their answers dropped, and
    // the programs reaped before the event loop's objects go.
    const QList<ToolWatch *> watches = ToolWatch::all();
    for (ToolWatch *watch : watches)
        watch->cancel();
    for (ToolWatch *watch : watches) {
        watch->reapNow(1000);
        delete watch;
    }
}

void dropWithApplication()
{
    static bool registered = false;
    if (!std::exchange(registered, true))
        qAddPostRoutine([] {
            registered = false;
            applicationEnds();
        });
}

} // namespace

void ToolRun::start(const QString &program, const QStringList &arguments,
                    std::chrono::milliseconds limit, qsizetype outputLimit, Done done)
{
    dropWithApplication();
    auto shared = std::make_shared<Done>(std::move(done));
    auto *watch = new ToolWatch([shared](Result &&result) {
        const Done done = std::move(*shared);
        done(result);
    });
    if (const int error = watch->launch(program, arguments, limit, outputLimit); error != 0) {
        delete watch;
        Result failed;
        failed.spawnError = error;
        Done done = std::move(*shared);
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [done = std::move(done), failed] { done(failed); }, Qt::QueuedConnection);
        else
            done(failed);
    }
}

ToolProcess::ToolProcess(QObject *parent)
    : QObject(parent)
{ }

ToolProcess::~ToolProcess()
{
    // Deleted before its end: the program's output is no longer wanted.
    if (!m_finished && m_watch)
        m_watch->cancel();
}

void ToolProcess::deliver(Result &&result)
{
    m_result = std::move(result);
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
    dropWithApplication();
    auto *run = new ToolProcess(parent);
    QPointer<ToolProcess> guard(run);
    auto *watch = new ToolWatch([guard](Result &&result) {
        if (guard)
            guard->deliver(std::move(result));
    });
    if (const int error = watch->launch(program, arguments, limit, outputLimit); error != 0) {
        delete watch;
        run->m_result.spawnError = error;
        QMetaObject::invokeMethod(
            run, [run] { run->deliver(Result(run->m_result)); }, Qt::QueuedConnection);
    } else {
        run->m_watch = watch;
    }
    return run;
}

void ToolProcess::stopAll()
{
    stopped = true;
    const QList<ToolWatch *> watches = ToolWatch::all();
    for (ToolWatch *watch : watches)
        watch->killGroup();
    // Killed children go within moments; give them a short while to be reaped, and leave any
    // that hangs in the kernel to the system, which reaps it when this process ends. The runs
    // still report what they read, if the loop runs again.
    for (ToolWatch *watch : watches) {
        if (ToolWatch::all().contains(watch))
            watch->reapNow(500);
    }
}

int ToolProcess::liveCount()
{
    const QList<ToolWatch *> &watches = ToolWatch::all();
    return int(std::count_if(watches.cbegin(), watches.cend(),
                             [](const ToolWatch *watch) { return !watch->isReaped(); }));
}

void ToolProcess::killAllNow() noexcept
{
    for (std::atomic<pid_t> &slot : groups) {
        const pid_t pid = slot.load();
        if (pid > 0)
            ::kill(-pid, SIGKILL);
    }
}
