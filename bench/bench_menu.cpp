// What the program costs beside the tool it runs: one tool run, one refresh tick, the duplicate
// resolution, the memory of a long run, the start-up, the processor time of a tick, and how long
// the main thread of the real program stands still while the tool is slow, each next to its
// baseline. A table of ratios follows Google Benchmark's own report.
#include "app/MainInterface.h"
#include "core/ArrayDuplicate.h"
#include "core/ToolQueue.h"
#include "core/beamctl/NetworkRecord.h"
#include "core/beamctl/Protocol.h"
#include "desktop/TrayItem.h"
#include "system/SystemLink.h"
#include "system/ToolProcess.h"
#include "ui/MenuController.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char *const startupFlag = "--startup-probe";
const char *const synchronousFlag = "--synchronous-program";

QTemporaryDir *workDir()
{
    static QTemporaryDir dir;
    return &dir;
}

QString simulator()
{
    return QStringLiteral(LIFI_SIM_PATH);
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(contents);
}

// Writes an executable shell script and gives its path.
QString writeScript(const QString &path, const QString &body)
{
    writeFile(path, ("#!/bin/sh\n" + body).toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// n networks in range, in a fixed order. With a seed, the strengths are drawn from it (each seed
// its own set); without, they are a fixed pattern. The first network is open, so that the launch
// join needs no keychain, unless protectedFirst asks for every one but the last to be protected.
QByteArray networks(int n, std::optional<quint32> seed = std::nullopt, bool protectedFirst = false)
{
    QRandomGenerator random(seed.value_or(0));
    QJsonArray list;
    for (int i = 0; i < n; ++i) {
        const int strength = seed ? int(random.bounded(101)) : (i * 37) % 100;
        const bool open = protectedFirst ? i == n - 1 : i % 3 == 0;
        list.append(QJsonObject{{"SSID", QStringLiteral("Bench network %1").arg(i)},
                                {"RSSI", QString::number(strength)},
                                {"Encrypt", open ? "NONE" : "WPA2"},
                                {"password", "bench-password"}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// Points the simulator at a scenario of n networks (0: its own default).
void useSimulator(int n)
{
    const QString file = workDir()->filePath(QStringLiteral("scenario-%1.json").arg(n));
    if (n > 0 && !QFile::exists(file))
        writeFile(file, networks(n));
    qputenv("BEAMCTL_PATH", simulator().toLocal8Bit());
    qputenv("BEAMCTL_SIM_STATE", workDir()->filePath(QStringLiteral("sim.state")).toLocal8Bit());
    qputenv("BEAMCTL_SIM_CONNECT_MS", "0");
    qunsetenv("BEAMCTL_SIM_LOG");
    qunsetenv("BEAMCTL_SIM_NO_ADAPTER");
    if (n > 0)
        qputenv("BEAMCTL_SIM_SCENARIO", file.toLocal8Bit());
    else
        qunsetenv("BEAMCTL_SIM_SCENARIO");
}

// A tool that costs next to nothing: "-s" says DISASSOCIATED, "-l" prints a prepared list, other
// commands print nothing. With several lists, each "-l" prints the next one (a counter file keeps
// the place between runs), so that no two answers in a row are the same.
QString listTool(const QString &name, const QList<QByteArray> &lists)
{
    const QDir dir(workDir()->filePath(name));
    QDir().mkpath(dir.path());
    for (qsizetype i = 0; i < lists.size(); ++i)
        writeFile(dir.filePath(QStringLiteral("list-%1.json").arg(i)), lists.at(i));
    writeFile(dir.filePath(QStringLiteral("counter")), "0\n");
    const QString list = lists.size() == 1
        ? QStringLiteral("cat '%1/list-0.json'").arg(dir.path())
        : QStringLiteral("read n < '%1/counter' || n=0\n"
                         "    echo $(( (n + 1) % %2 )) > '%1/counter'\n"
                         "    cat \"%1/list-$n.json\"")
              .arg(dir.path())
              .arg(lists.size());
    return writeScript(dir.filePath(QStringLiteral("tool")),
                       QStringLiteral("case \"$1\" in\n"
                                      "  -s) echo DISASSOCIATED ;;\n"
                                      "  -l) %1 ;;\n"
                                      "esac\n")
                           .arg(list));
}

// The floor: one plain posix_spawn with a pipe, read to end of file, waitpid.
std::string bareRun(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[16384];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0)
                out.append(buffer, size_t(n));
            else if (errno != EINTR)
                break;
        }
    }
    close(fds[0]);
    int status = 0;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    return out;
}

// Runs the event loop, sleeping until something happens, until the condition holds. False when
// the time is up first (a slow timer wakes the loop now and then to look at the clock).
bool runLoopUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 60s)
{
    static QTimer *wakeUp = [] {
        auto *timer = new QTimer;
        timer->setInterval(1s);
        timer->start();
        return timer;
    }();
    Q_UNUSED(wakeUp);
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// What the event loop does right after a tick: the header update and the deletion of what the
// tick let go (old rows, finished runs).
void afterTick()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Opens the menu at the screen's corner and lets it settle.
void openMenu(QMenu *menu)
{
    menu->popup(QPoint(0, 0));
    runLoopUntil([menu] { return menu->isVisible(); }, 5s);
    afterTick();
}

// Runs the event loop until the controller has nothing under way and every tool run it started
// has been reaped, then what the loop does after it.
bool settle(MenuController *c)
{
    const bool done = runLoopUntil([c] { return c->isIdle() && ToolProcess::liveCount() == 0; });
    afterTick();
    return done;
}

// One tick the way the timer starts it.
bool tickAndSettle(MenuController *c)
{
    c->refreshListLiFi(c->timer);
    return settle(c);
}

// The interface with its start-up done and the timer stopped: the benchmark drives the ticks.
std::unique_ptr<MainInterface> startedInterface()
{
    auto ui = std::make_unique<MainInterface>();
    MenuController *c = ui->controller();
    settle(c);
    if (c->timer)
        c->timer->stop();
    return ui;
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double wallSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Processor time of this process, all its threads, user and system; children are not counted.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds
        = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---- taking turns ----------------------------------------------------------------------------

// Ours and the baseline take turns within one loop, so that a change in the machine's load
// meets both alike. The meter is a clock: the wall clock, or this process's processor time. The
// benchmark's time is ours; the baseline and the ratio are counters.
//
// takeTurns: each side says how long it took, or nothing when it could not be measured (the
// benchmark then ends with that error).
template <typename Ours, typename Baseline>
void takeTurns(benchmark::State &state, Ours ours, Baseline baseline,
               const char *unmeasured = "a side could not be measured")
{
    double oursSeconds = 0, baselineSeconds = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        // Each goes first every other time: the first of two runs in a row pays more.
        std::optional<double> base;
        if (!oursFirst)
            base = baseline();
        const std::optional<double> spent = ours();
        if (oursFirst)
            base = baseline();
        oursFirst = !oursFirst;
        if (!spent || !base) {
            state.SkipWithError(unmeasured);
            return;
        }
        baselineSeconds += *base;
        oursSeconds += *spent;
        state.SetIterationTime(*spent);
    }
    const double n = double(state.iterations());
    state.counters["baseline_ms"] = baselineSeconds * 1000 / n;
    state.counters["ratio"] = oursSeconds / baselineSeconds;
}

// paired: the time each side's work takes on the meter.
template <typename Ours, typename Baseline>
void paired(benchmark::State &state, Ours ours, Baseline baseline, double (*meter)() = wallSeconds)
{
    const auto timed = [meter](auto &work) {
        return [meter, &work]() -> std::optional<double> {
            const double start = meter();
            work();
            return meter() - start;
        };
    };
    takeTurns(state, timed(ours), timed(baseline));
}

// ---- the runner ------------------------------------------------------------------------------

// One command through the queue against a bare run of the same; on the wall clock, or (cpu) in
// this process's processor time, the tool's own left out.
void runner(benchmark::State &state, bool cpu)
{
    // For processor time a tool that costs nothing: its output is all that matters.
    const QString tool = cpu ? listTool(QStringLiteral("runner"), {networks(1)}) : simulator();
    if (cpu)
        qputenv("BEAMCTL_PATH", tool.toLocal8Bit());
    else
        useSimulator(0);
    // The real runner: the tool as a child process, answered through the loop.
    ToolQueue queue(SystemLink::processRunner());
    const std::vector<std::string> args{tool.toStdString(), "-s"};
    QString answer;
    bool ok = true;
    paired(
        state,
        [&] {
            bool answered = false;
            queue.enqueue({Key::Beamctl::k_status}, nullptr, [&](const QString &output) {
                answer = output;
                answered = true;
            });
            // Answered, reaped, and the finished run deleted: the bare run's waitpid is its match.
            ok = runLoopUntil([&] { return answered && ToolProcess::liveCount() == 0; }) && ok;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        },
        [&] { benchmark::DoNotOptimize(bareRun(args)); }, cpu ? cpuSeconds : wallSeconds);
    if (!ok || answer.isEmpty())
        state.SkipWithError("the queue gave no answer");
}

// ---- the tick --------------------------------------------------------------------------------

void tick(benchmark::State &state)
{
    const int n = int(state.range(0));
    useSimulator(n);
    QFile::remove(workDir()->filePath(QStringLiteral("sim.state")));
    const auto ui = startedInterface();
    MenuController *c = ui->controller();
    tickAndSettle(c);
    const std::string sim = simulator().toStdString();
    paired(
        state, [&] { tickAndSettle(c); },
        [&] {
            benchmark::DoNotOptimize(bareRun({sim, "-s"}));
            benchmark::DoNotOptimize(bareRun({sim, "-l"}));
        });
    state.counters["rows"] = double(c->nbLiFiDisplay);
}

// The StatusNotifierItem host's watcher, as a desktop's tray runs it: a program puts its icon
// there only when it finds one. On the session bus for as long as it lives.
class StatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)
public:
    StatusNotifierWatcher()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        m_registered = bus.registerObject(kPath, this,
                                          QDBusConnection::ExportAllSlots
                                              | QDBusConnection::ExportAllProperties)
            && bus.registerService(kService);
    }
    ~StatusNotifierWatcher() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(kService);
        bus.unregisterObject(kPath);
    }
    bool isRegistered() const { return m_registered; }

    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const { return m_items; }
    // The unique bus names of the connections that offered an item.
    QStringList senders;

    static inline const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString kPath = QStringLiteral("/StatusNotifierWatcher");

public slots:
    void RegisterStatusNotifierItem(const QString &serviceOrPath, const QDBusMessage &message)
    {
        m_items << serviceOrPath;
        senders << message.service();
    }
    void RegisterStatusNotifierHost(const QString &) { }

private:
    QStringList m_items;
    bool m_registered = false;
};

// ---- processor time of a tick ----------------------------------------------------------------

// Counts the paint events that reach any widget while it is installed.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// A few ticks, untimed, so that the rows are built; then the paint events of a tick, counted over
// four.
double warmUpAndCountPaints(MenuController *c)
{
    for (int i = 0; i < 3; ++i)
        tickAndSettle(c);
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    for (int i = 0; i < 4; ++i)
        tickAndSettle(c);
    qApp->removeEventFilter(&counter);
    return counter.paints / 4.0;
}

// The processor time our process spends on one tick (the tool's own is a child's, not counted),
// against what this process spends on two bare runs of the same tool. range(0): networks;
// range(1): 1 when the strengths change every tick; range(2): 1 with the menu open; range(3): 1
// with a tray host on the bus (the menu then goes out over DBusMenu too).
void tickCpu(benchmark::State &state)
{
    const int n = int(state.range(0));
    const bool changing = state.range(1) != 0;
    const bool open = state.range(2) != 0;
    std::optional<StatusNotifierWatcher> host;
    if (state.range(3) != 0)
        host.emplace();
    QList<QByteArray> lists;
    if (changing) {
        for (quint32 seed = 1; seed <= 7; ++seed)
            lists.append(networks(n, seed));
    } else {
        lists.append(networks(n));
    }
    const QString tool = listTool(QStringLiteral("cpu-%1-%2").arg(n).arg(changing), lists);
    qputenv("BEAMCTL_PATH", tool.toLocal8Bit());

    const auto ui = startedInterface();
    MenuController *c = ui->controller();
    if (host && !c->trayItem()->statusNotifierItem()) {
        state.SkipWithError("the program found no tray host");
        return;
    }
    if (open)
        openMenu(ui->menu());
    const double paints = warmUpAndCountPaints(c);
    if (open && !ui->menu()->isVisible()) {
        state.SkipWithError("the menu did not stay open");
        return;
    }

    const std::string path = tool.toStdString();
    const auto bare = [&] {
        benchmark::DoNotOptimize(bareRun({path, "-s"}));
        benchmark::DoNotOptimize(bareRun({path, "-l"}));
    };
    // Where the time goes, user or system, from a pass of its own (the split is sampled by the
    // system, so it wants many runs).
    const auto split = [&](auto &&work, const char *name) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        for (int i = 0; i < 50; ++i)
            work();
        getrusage(RUSAGE_SELF, &after);
        const auto ms = [](const timeval &a, const timeval &b) {
            return (double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_usec - a.tv_usec) / 1e3) / 50;
        };
        state.counters[std::string(name) + "_user_ms"] = ms(before.ru_utime, after.ru_utime);
        state.counters[std::string(name) + "_system_ms"] = ms(before.ru_stime, after.ru_stime);
        // Each sleep and each page touched for the first time costs the kernel's time too.
        state.counters[std::string(name) + "_switches"]
            = double(after.ru_nvcsw - before.ru_nvcsw + after.ru_nivcsw - before.ru_nivcsw) / 50;
        state.counters[std::string(name) + "_faults"]
            = double(after.ru_minflt - before.ru_minflt) / 50;
    };
    split([&] { tickAndSettle(c); }, "ours");
    split(bare, "baseline");
    paired(
        state, [&] { tickAndSettle(c); }, bare, cpuSeconds);
    state.counters["rows"] = double(c->nbLiFiDisplay);
    state.counters["paints_per_tick"] = paints;
    if (open)
        ui->menu()->hide();
}

// The same tick with the tool's answers handed over from memory (through the event loop, as a
// run's would be): the processor time of everything a tick does besides running the tool.
// range(0): networks; range(1): 1 when the strengths change every tick; range(2): 1 with the menu
// open.
void tickWithoutTool(benchmark::State &state)
{
    const int n = int(state.range(0));
    QList<QByteArray> lists;
    if (state.range(1) != 0) {
        for (quint32 seed = 1; seed <= 7; ++seed)
            lists.append(networks(n, seed));
    } else {
        lists.append(networks(n));
    }
    auto next = std::make_shared<qsizetype>(0);
    MainInterface ui([lists, next] {
        return new MenuController([lists, next](const QStringList &args, ToolQueue::Reply done) {
            QString out;
            if (args.value(0) == Key::Beamctl::k_status)
                out = QStringLiteral("DISASSOCIATED\n");
            else if (args.value(0) == Key::Beamctl::k_list)
                out = QString::fromUtf8(lists.at((*next)++ % lists.size()));
            QTimer::singleShot(0, [done, out] { done(out); });
        });
    });
    MenuController *c = ui.controller();
    settle(c);
    if (c->timer)
        c->timer->stop();
    const bool open = state.range(2) != 0;
    if (open)
        openMenu(ui.menu());
    state.counters["paints_per_tick"] = warmUpAndCountPaints(c);
    for (auto _ : state) {
        const double start = cpuSeconds();
        tickAndSettle(c);
        state.SetIterationTime(cpuSeconds() - start);
    }
    if (open && !ui.menu()->isVisible())
        state.SkipWithError("the menu did not stay open");
    state.counters["rows"] = double(c->nbLiFiDisplay);
    if (open)
        ui.menu()->hide();
}

// ---- duplicate resolution ----------------------------------------------------------------------

// n reports of about n / 2 names, strengths at random (the same every run).
NetworkList reports(int n)
{
    QRandomGenerator random(n);
    NetworkList list;
    for (int i = 0; i < n; ++i) {
        NetworkRecord record;
        record.ssid = QStringLiteral("net-%1").arg(random.bounded(qMax(1, n / 2)));
        record.strength = random.bounded(-20, 101);
        record.isOpen = false;
        list.append(record);
    }
    return list;
}

// The reference algorithm word for word: every pair marks its weaker report, repeated marks go
// by linear search, then the marked reports are taken out.
template <typename T> void removeDuplicatesByLinearSearch(QList<T> &array)
{
    QList<T> kept;
    for (const T &value : std::as_const(array)) {
        if (!kept.contains(value))
            kept.append(value);
    }
    array = kept;
}

NetworkList findDuplicatedSSIDPairByPair(const NetworkList &list)
{
    QList<qsizetype> marks;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const NetworkRecord &a = list.at(i);
        for (qsizetype j = i; j < list.size(); ++j) {
            const NetworkRecord &b = list.at(j);
            if (i != j && a.ssid == b.ssid)
                marks.append(a.strength >= b.strength ? j : i);
        }
    }
    if (marks.isEmpty())
        return list;
    removeDuplicatesByLinearSearch(marks);
    NetworkList kept;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!marks.contains(i))
            kept.append(list.at(i));
    }
    return kept;
}

void findDuplicated(benchmark::State &state)
{
    const NetworkList list = reports(int(state.range(0)));
    MenuController controller;
    for (auto _ : state)
        benchmark::DoNotOptimize(controller.findDuplicatedSSID(list));
    state.counters["kept"] = double(controller.findDuplicatedSSID(list).size());
}

void findDuplicatedBaseline(benchmark::State &state)
{
    const NetworkList list = reports(int(state.range(0)));
    MenuController controller;
    NetworkList result;
    for (auto _ : state)
        benchmark::DoNotOptimize(result = findDuplicatedSSIDPairByPair(list));
    if (result != controller.findDuplicatedSSID(list))
        state.SkipWithError("the two algorithms disagree");
    state.counters["kept"] = double(result.size());
}

QList<qsizetype> marks(int n)
{
    QRandomGenerator random(n + 1);
    QList<qsizetype> values;
    for (int i = 0; i < n; ++i)
        values.append(random.bounded(qMax(1, n / 2)));
    return values;
}

void removeDuplicatesOurs(benchmark::State &state)
{
    const QList<qsizetype> values = marks(int(state.range(0)));
    for (auto _ : state) {
        QList<qsizetype> copy = values;
        removeDuplicates(copy);
        benchmark::DoNotOptimize(copy.data());
    }
}

void removeDuplicatesBaseline(benchmark::State &state)
{
    const QList<qsizetype> values = marks(int(state.range(0)));
    QList<qsizetype> copy;
    for (auto _ : state) {
        copy = values;
        removeDuplicatesByLinearSearch(copy);
        benchmark::DoNotOptimize(copy.data());
    }
    QList<qsizetype> ours = values;
    removeDuplicates(ours);
    if (ours != copy)
        state.SkipWithError("the two algorithms disagree");
}

// ---- memory ----------------------------------------------------------------------------------

void memory(benchmark::State &state)
{
    // A tool that costs next to nothing: the question is what our process keeps.
    const QString tool = listTool(QStringLiteral("memory"), {networks(20)});
    qputenv("BEAMCTL_PATH", tool.toLocal8Bit());
    for (auto _ : state) {
        const auto ui = startedInterface();
        MenuController *c = ui->controller();
        long after100 = 0;
        for (int tick = 1; tick <= 5000; ++tick) {
            tickAndSettle(c);
            if (tick == 100)
                after100 = residentKiB();
        }
        state.counters["growth_KiB"] = double(residentKiB() - after100);
        state.counters["rows"] = double(c->nbLiFiDisplay);
    }
}

// ---- start-up --------------------------------------------------------------------------------

// Runs this program as the probe and gives the time from the spawn to its word that the tray
// icon is shown.
std::optional<double> startupSeconds(bool bare)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string fd = std::to_string(fds[1]);
    std::vector<const char *> argv{self.c_str(), startupFlag, fd.c_str()};
    if (bare)
        argv.push_back("--bare");
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The writing end stays open in the child (dup2 onto itself clears close-on-exec).
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr,
                                    const_cast<char **>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char word = 0;
    const bool said = spawned == 0 && read(fds[0], &word, 1) == 1;
    const auto end = Clock::now();
    close(fds[0]);
    if (spawned == 0)
        waitpid(pid, nullptr, 0);
    if (!said)
        return std::nullopt;
    return std::chrono::duration<double>(end - start).count();
}

int startupProbe(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int fd = std::atoi(argv[2]);
    const bool bare = argc > 3 && qstrcmp(argv[3], "--bare") == 0;
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("lifi-menu-bench"));
    QApplication::setApplicationName(QStringLiteral("lifi-menu-bench"));
    QApplication::setQuitOnLastWindowClosed(false);
    const auto report = [fd](bool shown) {
        if (shown && write(fd, "1", 1) != 1)
            _exit(1);
        // The measurement ends here: no teardown is timed or needed.
        std::fflush(nullptr);
        _exit(0);
    };
    if (bare)
        report(true);
    // The icon shows once the bus has said whether a tray host is there; the launch join goes on
    // in the event loop after it, and is not part of this figure.
    const auto ui = std::make_unique<MainInterface>();
    TrayItem *tray = ui->controller()->trayItem();
    if (tray->isShown())
        report(ui->controller()->liFiItem->isVisible());
    QObject::connect(tray, &TrayItem::shown, &app,
                     [&] { report(ui->controller()->liFiItem->isVisible()); });
    return QApplication::exec();
}

// The program and a bare QApplication process start in turns, each first every other time, so
// that a change in the machine's load meets both alike.
void startup(benchmark::State &state)
{
    useSimulator(0);
    QFile::remove(workDir()->filePath(QStringLiteral("sim.state")));
    takeTurns(
        state, [] { return startupSeconds(false); }, [] { return startupSeconds(true); },
        "the probe did not report");
}

// ---- the main thread of the real program, seen from outside -----------------------------------
//
// The real lifi-menu runs as a child (offscreen, its own preferences and runtime folder, this
// process's session bus), against a tool that answers "-s" at once and takes one second before it
// answers "-l". Two signals tell from outside how long its main thread stands still, both taken
// in the same run:
//
// - the reply time of D-Bus calls into the program, every 20 ms. A StatusNotifierItem watcher
//   with a host is played here, so the program puts its own item on the bus. Qt answers a
//   property Get on the item in the thread the item lives in, the main thread, through its event
//   loop; Peer.Ping (and Introspect, even on the item's path) it answers from its D-Bus thread.
//   The synchronous program below tells them apart: its Get waits a second, its Ping does not.
// - the kernel's view of the main thread, read every millisecond: /proc/PID/task/PID/syscall
//   says whether it sleeps in the event loop's poll (free) or not (working, ready to run, or
//   blocked elsewhere: a spawn, a disk write, a wait for a child), and schedstat how long it has
//   run and waited for a processor so far. Its blind spot: a program that blocks in a poll of
//   its own would pass for free; the D-Bus signal has no such spot.
//
// A synchronous program (this executable with synchronousFlag: an item of the same kind on the
// bus, and a timer that runs the tool and waits for it) shows what each signal gives for a
// thread that does stand still.

// The system calls in which a thread waits for events: the event loop sleeps in one of them.
bool isEventWait(long call)
{
    static const std::set<long> waits = {
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_select
        SYS_select,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
        SYS_ppoll,      SYS_pselect6, SYS_epoll_pwait,
    };
    return waits.count(call) != 0;
}

// Reads the main thread's state every interval on a thread of its own.
class MainThreadSampler
{
public:
    struct Sample
    {
        double at; // seconds on the wall clock
        bool waiting; // asleep in the event loop's wait
        long call; // the system call it is blocked in, -1 when running or ready to run
        double ranMs; // processor time of the thread so far
        double queuedMs; // time it has waited for a processor so far
    };

    explicit MainThreadSampler(pid_t pid)
        : m_path("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall")
        , m_schedPath("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid)
                      + "/schedstat")
    {
        m_thread = std::thread([this] { run(); });
    }
    ~MainThreadSampler() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Valid once stopped.
    const std::vector<Sample> &samples() const { return m_samples; }
    std::string error() const { return m_failed ? m_error : std::string(); }
    // True once the main thread has been seen waiting in its event loop.
    bool seenWaiting() const { return m_seenWaiting; }
    bool realtime() const { return m_realtime; }

private:
    void run()
    {
        // Above every ordinary thread where the system allows it, so that a busy machine does not
        // leave holes in the record; a sample costs a few microseconds.
        sched_param realtime{};
        realtime.sched_priority = 1;
        m_realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;
        m_samples.reserve(30000);
        char text[256];
        while (!m_stop) {
            const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_error = m_path + ": " + std::strerror(errno);
                m_failed = true;
                return;
            }
            const ssize_t n = read(fd, text, sizeof text - 1);
            const double at = wallSeconds();
            close(fd);
            if (n <= 0) {
                m_error = m_path + " gives nothing";
                m_failed = true;
                return;
            }
            text[n] = 0;
            // "running", or the number of the call the thread is blocked in, then its arguments.
            char *end = nullptr;
            const long parsed = std::strtol(text, &end, 10);
            const long call = end != text ? parsed : -1;
            const bool waiting = call >= 0 && isEventWait(call);
            // Nanoseconds on a processor, then waiting for one.
            double ran = 0, queued = 0;
            const int sched = open(m_schedPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (sched >= 0) {
                const ssize_t m = read(sched, text, sizeof text - 1);
                close(sched);
                if (m > 0) {
                    text[m] = 0;
                    unsigned long long a = 0, b = 0;
                    if (std::sscanf(text, "%llu %llu", &a, &b) == 2) {
                        ran = double(a) / 1e6;
                        queued = double(b) / 1e6;
                    }
                }
            }
            m_samples.push_back({at, waiting, call, ran, queued});
            if (waiting)
                m_seenWaiting = true;
            std::this_thread::sleep_for(1ms);
        }
    }

    std::string m_path;
    std::string m_schedPath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_seenWaiting{false};
    std::atomic<bool> m_failed{false}; // m_error is written before
    std::atomic<bool> m_realtime{false};
    std::vector<Sample> m_samples;
    std::string m_error;
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = size_t(std::ceil(share * double(values.size())));
    return values[std::min(values.size() - 1, at > 0 ? at - 1 : 0)];
}

// A stall as an event would see it, and the same without the time that others took from the
// program: the main thread ready to run but waiting for a processor (other programs' work), or
// the whole machine standing still (a virtual machine whose host holds it back: the real-time
// sampler itself then misses its beats). What remains is the program's own: working, or blocked
// somewhere else than in its event loop's wait.
struct Delays
{
    std::vector<double> ms;
    std::vector<double> ownMs;
    std::vector<double> at; // when, on the wall clock
    // When the longest one began.
    double maxAt() const
    {
        return ms.empty() ? 0 : at[size_t(std::max_element(ms.begin(), ms.end()) - ms.begin())];
    }
    double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double ownMax() const
    {
        return ownMs.empty() ? 0 : *std::max_element(ownMs.begin(), ownMs.end());
    }
};

// The samples, with what others took from the program between any two of them.
class Record
{
public:
    explicit Record(const std::vector<MainThreadSampler::Sample> &samples)
        : m_samples(samples)
    {
        double frozen = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            // A beat is a millisecond; beyond three, the machine did not run the sampler.
            const double gap = i > 0 ? (samples[i].at - samples[i - 1].at) * 1000 : 0;
            frozen += gap > 3 ? gap - 1 : 0;
            m_frozenMs.push_back(frozen);
        }
    }
    const std::vector<MainThreadSampler::Sample> &samples() const { return m_samples; }

    // Of the time between samples i and j, what others took.
    double takenMs(size_t i, size_t j) const
    {
        const double queued = std::max(0.0, m_samples[j].queuedMs - m_samples[i].queuedMs);
        // A thread that is ready while the machine stands still may count that as waiting too:
        // the larger of the two, never their sum.
        return std::max(queued, m_frozenMs[j] - m_frozenMs[i]);
    }
    // The same between two instants, from the samples around them.
    double takenMs(double from, double to) const
    {
        const auto before = std::upper_bound(m_samples.begin(), m_samples.end(), from,
                                             [](double t, const auto &s) { return t < s.at; });
        const auto after = std::lower_bound(m_samples.begin(), m_samples.end(), to,
                                            [](const auto &s, double t) { return s.at < t; });
        if (before == m_samples.begin() || after == m_samples.end())
            return 0;
        return takenMs(size_t(std::prev(before) - m_samples.begin()),
                       size_t(after - m_samples.begin()));
    }

private:
    const std::vector<MainThreadSampler::Sample> &m_samples;
    std::vector<double> m_frozenMs; // running total of the time the sampler missed
};

// For each sample in [from, to], how long an event arriving then waits until the main thread is
// back in its event loop's wait (0 when it is there). The longest of these is the longest stall.
Delays kernelDelays(const Record &record, double from, double to, double *busyShare)
{
    const auto &samples = record.samples();
    Delays d;
    size_t nextWait = samples.size();
    size_t busy = 0;
    for (size_t i = samples.size(); i-- > 0;) {
        const MainThreadSampler::Sample &s = samples[i];
        if (s.waiting)
            nextWait = i;
        if (s.at < from || s.at > to)
            continue;
        d.at.push_back(s.at);
        if (s.waiting || nextWait == samples.size()) {
            d.ms.push_back(0);
            d.ownMs.push_back(0);
            continue;
        }
        ++busy;
        const double ms = (samples[nextWait].at - s.at) * 1000;
        d.ms.push_back(ms);
        d.ownMs.push_back(std::max(0.0, ms - record.takenMs(i, nextWait)));
    }
    *busyShare = d.ms.empty() ? 0 : double(busy) / double(d.ms.size());
    return d;
}

// The longest stretch the main thread spent blocked in one kind of system call other than the
// event loop's wait (a spawn waiting for its child to start, a write to disk...), and that call.
std::pair<double, long> longestBlock(const std::vector<MainThreadSampler::Sample> &samples,
                                     double from, double to)
{
    std::pair<double, long> longest{0, -1};
    for (size_t i = 0; i < samples.size();) {
        const long call = samples[i].call;
        size_t j = i + 1;
        while (j < samples.size() && samples[j].call == call)
            ++j;
        if (call >= 0 && !samples[i].waiting && samples[i].at >= from && samples[i].at <= to
            && j < samples.size()) {
            const double ms = (samples[j].at - samples[i].at) * 1000;
            if (ms > longest.first)
                longest = {ms, call};
        }
        i = j;
    }
    return longest;
}

// The longest time between two samples: how long the machine stood still.
double largestGapMs(const std::vector<MainThreadSampler::Sample> &samples, double from, double to)
{
    double gap = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].at >= from && samples[i - 1].at <= to)
            gap = std::max(gap, (samples[i].at - samples[i - 1].at) * 1000);
    }
    return gap;
}

// What the real program is started with in a folder of its own (made here: its preferences in
// "config", its runtime folder in "runtime"), against this tool, offscreen.
std::map<std::string, std::string> programEnvironment(const QTemporaryDir &dir, const QString &tool)
{
    QDir(dir.path()).mkdir(QStringLiteral("config"));
    QDir(dir.path()).mkdir(QStringLiteral("runtime"));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return {{"BEAMCTL_PATH", tool.toStdString()},
            {"XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toStdString()},
            {"XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("runtime")).toStdString()},
            {"QT_QPA_PLATFORM", "offscreen"}};
}

// The real program (or the synchronous one) as a child with its own preferences and runtime
// folder, on this process's session bus.
class Subject
{
public:
    Subject(const std::vector<std::string> &argv, const std::map<std::string, std::string> &set,
            const std::string &errorFile)
    {
        // Whatever desktop the bench itself runs in must not change what the program does.
        static const std::set<std::string> unset{"WAYLAND_DISPLAY",     "DISPLAY",
                                                 "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                                                 "DESKTOP_SESSION",     "QT_QPA_PLATFORMTHEME",
                                                 "QT_LOGGING_RULES"};
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!set.count(name) && !unset.count(name))
                env.push_back(entry);
        }
        for (const auto &[name, value] : set)
            env.push_back(name + "=" + value);
        std::vector<char *> envp, args;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Every status poll prints a line; the program's warnings are kept for a failure.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Subject()
    {
        if (m_pid <= 0 || m_reaped)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            std::this_thread::sleep_for(10ms);
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }
    bool running() const
    {
        if (m_pid <= 0 || m_reaped)
            return false;
        m_reaped = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        return !m_reaped;
    }

private:
    pid_t m_pid = -1;
    mutable bool m_reaped = false;
};

enum class Program { ours, synchronous };

constexpr auto kStallWindow = 10s;
constexpr auto kCallEvery = 20ms;

// One kind of call, issued in turn with the others: when each was sent and answered.
struct Calls
{
    QDBusMessage message;
    std::vector<std::pair<double, double>> spans;
    int errors = 0;

    Delays delays(const Record &record) const
    {
        Delays d;
        for (const auto &[sent, answered] : spans) {
            const double ms = (answered - sent) * 1000;
            d.at.push_back(sent);
            d.ms.push_back(ms);
            d.ownMs.push_back(std::max(0.0, ms - record.takenMs(sent, answered)));
        }
        return d;
    }
};

void stall(benchmark::State &state, Program program, bool slowTool)
{
    StatusNotifierWatcher watcher;
    if (!watcher.isRegistered()) {
        state.SkipWithError("no session bus, or a watcher runs on it already");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        // Ten networks, all protected but the last: the launch join asks the keychain about
        // each of them (nothing is kept) before it joins the open one.
        writeFile(dir.filePath(QStringLiteral("list.json")), networks(10, 1, true));
        const QString tool
            = writeScript(dir.filePath(QStringLiteral("tool")),
                          QStringLiteral("case \"$1\" in\n"
                                         "  -s) echo DISASSOCIATED ;;\n"
                                         "  -l) echo >> '%1/lists'; %2cat '%1/list.json' ;;\n"
                                         "esac\n")
                              .arg(dir.path(), slowTool ? QStringLiteral("sleep 1; ") : QString()));

        std::vector<std::string> argv;
        if (program == Program::ours)
            argv = {LIFI_APP_PATH};
        else
            argv = {QCoreApplication::applicationFilePath().toStdString(), synchronousFlag};
        const std::map<std::string, std::string> set = programEnvironment(dir, tool);
        const std::string errors = dir.filePath(QStringLiteral("stderr")).toStdString();
        watcher.senders.clear();

        Subject subject(argv, set, errors);
        if (subject.pid() <= 0) {
            state.SkipWithError("the program cannot be started");
            return;
        }
        MainThreadSampler sampler(subject.pid());

        // Ready: the main thread waits in its event loop, and its item is on the bus. The
        // program's connections are the names whose process is the child; its item's is the one
        // that offered the item to the watcher.
        QString name;
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        const bool ready = runLoopUntil(
            [&] {
                if (!subject.running() || !sampler.error().empty())
                    return true;
                if (!sampler.seenWaiting())
                    return false;
                const QStringList names = bus->registeredServiceNames().value();
                for (const QString &candidate : names) {
                    if (candidate.startsWith(QLatin1Char(':'))
                        && bus->servicePid(candidate).value() == uint(subject.pid())
                        && watcher.senders.contains(candidate)) {
                        name = candidate;
                        return true;
                    }
                }
                return false;
            },
            30s);
        if (!ready || !subject.running() || name.isEmpty()) {
            sampler.stop();
            QFile log(QString::fromStdString(errors));
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "%s\n", log.readAll().constData());
            const std::string why = !sampler.error().empty() ? sampler.error()
                : name.isEmpty()                             ? "the program put no item on the bus"
                                                             : "the program did not come up";
            state.SkipWithError(why.c_str());
            return;
        }

        // In turn: a call that the main thread answers, and one that Qt's D-Bus thread answers
        // alone (the bus's own delay).
        Calls item, ping;
        item.message = QDBusMessage::createMethodCall(
            name, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        item.message << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Id");
        ping.message = QDBusMessage::createMethodCall(name, QStringLiteral("/"),
                                                      QStringLiteral("org.freedesktop.DBus.Peer"),
                                                      QStringLiteral("Ping"));
        const double from = wallSeconds();
        auto next = Clock::now();
        const auto end = next + kStallWindow;
        while (Clock::now() < end) {
            for (Calls *calls : {&item, &ping}) {
                const double sent = wallSeconds();
                const QDBusMessage reply
                    = QDBusConnection::sessionBus().call(calls->message, QDBus::Block, 5000);
                calls->spans.emplace_back(sent, wallSeconds());
                if (reply.type() != QDBusMessage::ReplyMessage)
                    ++calls->errors;
            }
            // The next call at the next free slot: a late reply does not bring a burst.
            const auto now = Clock::now();
            while (next <= now)
                next += kCallEvery;
            std::this_thread::sleep_until(next);
        }
        const double to = wallSeconds();
        sampler.stop();
        const bool alive = subject.running();
        QFile lists(dir.filePath(QStringLiteral("lists")));
        const qsizetype listRuns = lists.open(QIODevice::ReadOnly) ? lists.readAll().size() : 0;
        if (!alive) {
            state.SkipWithError("the program ended during the measurement");
            return;
        }

        const Record record(sampler.samples());
        const Delays replies = item.delays(record);
        const Delays control = ping.delays(record);
        state.counters["max_ms"] = replies.max();
        state.counters["p99_ms"] = percentile(replies.ms, 0.99);
        state.counters["own_max_ms"] = replies.ownMax();
        state.counters["calls"] = double(replies.ms.size());
        state.counters["errors"] = double(item.errors + ping.errors);
        state.counters["max_at_s"] = replies.maxAt() - from;
        state.counters["ping_max_ms"] = control.max();
        state.counters["ping_p99_ms"] = percentile(control.ms, 0.99);
        state.SetIterationTime(replies.max() / 1000);

        double busyShare = 0;
        const Delays kernel = kernelDelays(record, from, to, &busyShare);
        state.counters["kernel_max_ms"] = kernel.max();
        state.counters["kernel_p99_ms"] = percentile(kernel.ms, 0.99);
        state.counters["kernel_own_max_ms"] = kernel.ownMax();
        state.counters["kernel_max_at_s"] = kernel.maxAt() - from;
        state.counters["kernel_busy_pct"] = busyShare * 100;
        const auto [blockMs, blockCall] = longestBlock(sampler.samples(), from, to);
        state.counters["block_max_ms"] = blockMs;
        state.counters["block_call"] = double(blockCall);
        state.counters["machine_still_ms"] = largestGapMs(sampler.samples(), from, to);
        state.counters["sampler_rt"] = sampler.realtime() ? 1 : 0;
        state.counters["list_runs"] = double(listRuns);
    }
}

// The synchronous program's item: on the bus like the real program's, read in the main thread.
class PlainItem : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Id READ id)
public:
    QString id() const { return QStringLiteral("synchronous-program"); }
};

// A program that waits for its tool the plain way: an item on the bus, and every two seconds "-s"
// and "-l" run and read to their end on the main thread, after "-d" and the same at start.
int synchronousProgram(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QDBusConnection bus = QDBusConnection::sessionBus();
    PlainItem item;
    bus.registerObject(QStringLiteral("/StatusNotifierItem"), &item,
                       QDBusConnection::ExportAllProperties);
    QDBusMessage offer = QDBusMessage::createMethodCall(
        StatusNotifierWatcher::kService, StatusNotifierWatcher::kPath,
        StatusNotifierWatcher::kService, QStringLiteral("RegisterStatusNotifierItem"));
    offer << bus.baseService();
    bus.asyncCall(offer);

    const std::string tool = qEnvironmentVariable("BEAMCTL_PATH").toStdString();
    const auto poll = [tool] {
        std::fputs(bareRun({tool, "-s"}).c_str(), stdout);
        std::fflush(stdout);
        benchmark::DoNotOptimize(bareRun({tool, "-l"}));
    };
    QTimer timer;
    timer.setInterval(std::chrono::seconds(Key::Timer::k_LookingForLiFi));
    QObject::connect(&timer, &QTimer::timeout, &app, poll);
    QTimer::singleShot(0, &app, [&] {
        bareRun({tool, "-d"});
        poll();
        timer.start();
    });
    return QApplication::exec();
}

// ---- the program at its own cadence, seen from outside -----------------------------------------
//
// The real lifi-menu as a child (offscreen, its own preferences and runtime folder) against a tool
// that answers at once, joined, with 20 networks that never change, left to its own two-second
// timer; beside it, started at the same moment, the bare poller (bench/poller): a plain loop that
// runs the same two commands at the same cadence. Both pay the same cold caches and the same
// machine. After a settling time, the processor time of every thread of each, from
// /proc/PID/task/*/schedstat (the tool is a child: not counted on either side), over the same
// window, divided by the polls each made in it (the tool counts its "-s" runs in a file per side).

constexpr auto kCadenceSettle = 10s;
constexpr auto kCadenceWindow = 40s;

// Processor time of the process's threads so far, in ms; nothing when it has gone. A thread that
// has ended is no longer counted (the program's threads live as long as it does).
std::optional<double> threadsCpuMs(pid_t pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return std::nullopt;
    double total = 0;
    for (const QString &id : ids) {
        std::ifstream schedstat(tasks.filePath(id + QStringLiteral("/schedstat")).toStdString());
        unsigned long long ran = 0;
        if (schedstat >> ran)
            total += double(ran) / 1e6;
    }
    return total;
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

// The processor time of each poll, from samples of a process's total taken every few
// milliseconds: a poll is what the total gains between two quiet spells of kQuietSamples
// samples. The first and the last, which the window may have cut, are left out, and so is
// anything below 0.05 ms (no poll costs that little: a stray wake-up).
constexpr auto kSampleEvery = 20ms;
constexpr int kQuietSamples = 10;
std::vector<double> pollCosts(const std::vector<double> &totals)
{
    std::vector<double> polls;
    double current = 0;
    int quiet = 0;
    for (size_t i = 1; i < totals.size(); ++i) {
        const double gained = totals[i] - totals[i - 1];
        if (gained > 1e-3) {
            current += gained;
            quiet = 0;
        } else if (++quiet == kQuietSamples && current > 0) {
            polls.push_back(current);
            current = 0;
        }
    }
    if (!polls.empty())
        polls.erase(polls.begin());
    std::erase_if(polls, [](double ms) { return ms < 0.05; });
    return polls;
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void cadence(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("list.json")), networks(20));
        const QString tool
            = writeScript(dir.filePath(QStringLiteral("tool")),
                          QStringLiteral("case \"$1\" in\n"
                                         "  -s) echo >> \"$LIFI_BENCH_POLLS\"; echo ASSOCIATED ;;\n"
                                         "  -l) cat '%1/list.json' ;;\n"
                                         "esac\n")
                              .arg(dir.path()));
        const QString oursPolls = dir.filePath(QStringLiteral("polls-ours"));
        const QString barePolls = dir.filePath(QStringLiteral("polls-bare"));
        const std::string errors = dir.filePath(QStringLiteral("stderr")).toStdString();
        std::map<std::string, std::string> set = programEnvironment(dir, tool);
        set["LIFI_BENCH_POLLS"] = oursPolls.toStdString();
        Subject ours({LIFI_APP_PATH}, set, errors);
        Subject bare({LIFI_POLLER_PATH, tool.toStdString()},
                     {{"LIFI_BENCH_POLLS", barePolls.toStdString()}},
                     dir.filePath(QStringLiteral("poller-stderr")).toStdString());
        if (ours.pid() <= 0 || bare.pid() <= 0) {
            state.SkipWithError("the program or the poller cannot be started");
            return;
        }
        std::this_thread::sleep_for(kCadenceSettle);
        const auto oursBefore = threadsCpuMs(ours.pid());
        const auto bareBefore = threadsCpuMs(bare.pid());
        const qint64 oursCountBefore = fileSize(oursPolls), bareCountBefore = fileSize(barePolls);
        // Sampled as it goes, for the typical poll besides the mean.
        std::vector<double> oursTotals, bareTotals;
        const auto windowEnd = std::chrono::steady_clock::now() + kCadenceWindow;
        while (std::chrono::steady_clock::now() < windowEnd) {
            const auto oursNow = threadsCpuMs(ours.pid());
            const auto bareNow = threadsCpuMs(bare.pid());
            if (!oursNow || !bareNow)
                break;
            oursTotals.push_back(*oursNow);
            bareTotals.push_back(*bareNow);
            std::this_thread::sleep_for(kSampleEvery);
        }
        const auto oursAfter = threadsCpuMs(ours.pid());
        const auto bareAfter = threadsCpuMs(bare.pid());
        const qint64 oursCount = fileSize(oursPolls) - oursCountBefore;
        const qint64 bareCount = fileSize(barePolls) - bareCountBefore;
        if (!ours.running() || !bare.running() || !oursBefore || !oursAfter || !bareBefore
            || !bareAfter || oursCount <= 0 || bareCount <= 0) {
            QFile log(QString::fromStdString(errors));
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "%s\n", log.readAll().constData());
            state.SkipWithError("the program or the poller did not keep polling");
            return;
        }
        const double oursMs = (*oursAfter - *oursBefore) / double(oursCount);
        const double bareMs = (*bareAfter - *bareBefore) / double(bareCount);
        state.SetIterationTime(oursMs / 1000);
        state.counters["baseline_ms"] = bareMs;
        state.counters["ratio"] = oursMs / bareMs;
        state.counters["polls"] = double(oursCount);
        state.counters["baseline_polls"] = double(bareCount);
        const double typical = medianOf(pollCosts(oursTotals));
        const double typicalBare = medianOf(pollCosts(bareTotals));
        if (typical > 0 && typicalBare > 0) {
            state.counters["typical_ms"] = typical;
            state.counters["typical_baseline_ms"] = typicalBare;
            state.counters["typical_ratio"] = typical / typicalBare;
        }
    }
}

// ---- the table of ratios ---------------------------------------------------------------------

class Collector : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, benchmark::BenchmarkReporter::Run> runs;
    std::set<std::string> medians;
    void ReportRuns(const std::vector<Run> &report) override
    {
        // With repetitions, the median stands for the benchmark.
        for (const Run &run : report) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name
                + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median"
                                                  : !runs.count(name) || !medians.count(name))
                runs[name] = run;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians.insert(name);
        }
        ConsoleReporter::ReportRuns(report);
    }
    std::optional<double> ms(const std::string &name) const
    {
        const auto it = runs.find(name);
        if (it == runs.end())
            return std::nullopt;
        return it->second.GetAdjustedRealTime()
            * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond)
            / benchmark::GetTimeUnitMultiplier(it->second.time_unit);
    }
    std::optional<double> counter(const std::string &name, const std::string &key) const
    {
        const auto it = runs.find(name);
        if (it == runs.end() || !it->second.counters.count(key))
            return std::nullopt;
        return it->second.counters.at(key).value;
    }
};

void printRow(std::FILE *out, const char *item, std::optional<double> ours,
              std::optional<double> base, std::optional<double> ratio, const char *goal)
{
    const auto cell = [](std::optional<double> v, const char *format) {
        char text[32] = "-";
        if (v)
            std::snprintf(text, sizeof text, format, *v);
        return std::string(text);
    };
    std::fprintf(out, "%-50s %12s %13s %8s  %s\n", item, cell(ours, "%.4f").c_str(),
                 cell(base, "%.4f").c_str(), cell(ratio, "%.3f").c_str(), goal);
}

void printRatio(std::FILE *out, const Collector &c, const std::string &item,
                const std::string &ours, const std::string &base, const char *goal)
{
    const auto a = c.ms(ours), b = c.ms(base);
    printRow(out, item.c_str(), a, b, a && b ? std::optional<double>(*a / *b) : std::nullopt, goal);
}

// A benchmark that measured its baseline in turns with itself.
void printPaired(std::FILE *out, const Collector &c, const std::string &item,
                 const std::string &name, const char *goal)
{
    printRow(out, item.c_str(), c.ms(name), c.counter(name, "baseline_ms"),
             c.counter(name, "ratio"), goal);
}

// The stall rows: ours with the slow tool, against the same with a tool that answers at once;
// then the synchronous program, to show what the signal makes of a thread that waits.
void printStall(std::FILE *out, const Collector &c)
{
    const std::string ours = "stall/lifi-menu/tool_1s_per_list";
    const std::string quick = "stall/lifi-menu/tool_at_once";
    const std::string sync = "stall/synchronous_program/tool_1s_per_list";
    const char *goal = "<= 50 ms (baseline: a tool that answers at once)";
    const std::pair<const char *, const char *> rows[] = {
        {"max_ms", "stall, D-Bus reply, longest"},
        {"p99_ms", "stall, D-Bus reply, 99th percentile"},
        {"kernel_max_ms", "stall, main thread out of its wait, longest"},
        {"kernel_p99_ms", "stall, main thread out of its wait, 99th pct"},
        {"kernel_own_max_ms", "  the same, net of waits for a CPU"},
    };
    for (const auto &[key, what] : rows)
        printRow(out, what, c.counter(ours, key), c.counter(quick, key), std::nullopt, goal);
    printRow(out, "  the bus alone (Ping), longest", c.counter(ours, "ping_max_ms"),
             c.counter(quick, "ping_max_ms"), std::nullopt, "(answered off the main thread)");
    printRow(out, "  a synchronous program: D-Bus, longest", c.counter(sync, "max_ms"),
             std::nullopt, std::nullopt, "(what the signals show for a thread that waits)");
    printRow(out, "  a synchronous program: kernel, longest", c.counter(sync, "kernel_max_ms"),
             std::nullopt, std::nullopt, "");
    printRow(out, "  a synchronous program: Ping, longest", c.counter(sync, "ping_max_ms"),
             std::nullopt, std::nullopt, "(its Ping does not wait)");
}

void printTable(std::FILE *out, const Collector &c)
{
    std::fprintf(out, "\n%-50s %12s %13s %8s  %s\n", "item", "ours (ms)", "baseline (ms)", "ratio",
                 "goal");
    printPaired(out, c, "runner: beamctl -s", "runner/queue_vs_bare_spawn",
                "<= 1.10 (baseline: bare spawn)");
    for (const char *n : {"1", "10", "50", "200"}) {
        const std::string item = std::string("tick, ") + n + " networks";
        const char *goal = std::string(n) == "10" ? "<= 1.25 (baseline: bare -s and -l)"
            : std::string(n) == "200"             ? "<= 2 (baseline: bare -s and -l)"
                                                  : "(baseline: bare -s and -l)";
        printPaired(out, c, item, std::string("tick/refreshListLiFi_vs_two_bare_runs/") + n, goal);
    }
    printPaired(out, c, "CPU per tool run: beamctl -s", "runner_cpu/queue_vs_bare_spawn",
                "(baseline: parent CPU of a bare spawn)");
    printPaired(out, c, "CPU per tick, 20 networks, unchanged", "tick_cpu/20/0/0/0",
                "<= 1.5 (baseline: parent CPU of bare -s and -l)");
    printPaired(out, c, "CPU per tick, 200 networks changing, closed", "tick_cpu/200/1/0/0",
                "<= 1.5 (baseline: parent CPU of bare -s and -l)");
    printPaired(out, c, "CPU per tick, 200 networks changing, open", "tick_cpu/200/1/1/0",
                "<= 2.5 (baseline: parent CPU of bare -s and -l)");
    printRow(out, "  20 unchanged, the tool answered from memory",
             c.ms("tick_cpu_without_tool/20/0/0"), std::nullopt, std::nullopt,
             "(all a tick costs besides the tool's runs)");
    printRow(out, "  200 changing, the tool answered from memory",
             c.ms("tick_cpu_without_tool/200/1/0"), std::nullopt, std::nullopt,
             "(all a tick costs besides the tool's runs)");
    printRow(out, "  200 changing, menu open, from memory", c.ms("tick_cpu_without_tool/200/1/1"),
             std::nullopt, std::nullopt, "(all a tick costs besides the tool's runs)");
    const std::string atCadence = "cadence/lifi-menu_vs_bare_poller";
    printPaired(out, c, "CPU per poll at the real cadence, from outside", atCadence,
                "<= 1.3 (baseline: a bare poller, same commands)");
    printRow(out, "  the median poll, the same rounds", c.counter(atCadence, "typical_ms"),
             c.counter(atCadence, "typical_baseline_ms"), c.counter(atCadence, "typical_ratio"),
             "(a poll that the machine delayed weighs no more than another)");
    printPaired(out, c, "  20 unchanged, with a tray host", "tick_cpu/20/0/0/1",
                "(the menu also exported over DBusMenu)");
    printPaired(out, c, "  200 changing, with a tray host", "tick_cpu/200/1/0/1",
                "(the menu also exported over DBusMenu)");
    for (const char *n : {"1000", "10000"}) {
        printRatio(out, c, std::string("findDuplicatedSSID, ") + n + " records",
                   std::string("findDuplicatedSSID/hash/") + n,
                   std::string("findDuplicatedSSID/pair_by_pair/") + n,
                   "faster (baseline: the pair-by-pair algorithm)");
        printRatio(out, c, std::string("removeDuplicates, ") + n + " values",
                   std::string("removeDuplicates/hash/") + n,
                   std::string("removeDuplicates/linear_search/") + n,
                   "faster (baseline: linear search)");
    }
    printPaired(out, c, "start-up to the tray icon shown", "startup/lifi-menu_vs_bare_qapplication",
                "<= 1.5 (baseline: a bare QApplication process)");
    if (const auto growth = c.counter("memory/5000_ticks_20_networks", "growth_KiB"))
        std::fprintf(out,
                     "%-50s %12.0f KiB growth between tick 100 and tick 5000; goal <= 1024 KiB\n",
                     "memory, 20 networks", *growth);
    printStall(out, c);
}

} // namespace

// Everything but the processor time of a tool run.
template <typename Spawning> void registerTheRest(const Spawning &spawning)
{
    spawning(benchmark::RegisterBenchmark("runner/queue_vs_bare_spawn",
                                          [](benchmark::State &s) { runner(s, false); }));
    for (int n : {1, 10, 50, 200})
        spawning(
            benchmark::RegisterBenchmark("tick/refreshListLiFi_vs_two_bare_runs", tick)->Arg(n));
    for (const std::vector<int64_t> &args : std::vector<std::vector<int64_t>>{
             {20, 0, 0, 0}, {200, 1, 0, 0}, {200, 1, 1, 0}, {20, 0, 0, 1}, {200, 1, 0, 1}})
        benchmark::RegisterBenchmark("tick_cpu", tickCpu)
            ->Args(args)
            ->Iterations(300)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tick_cpu_without_tool", tickWithoutTool)
        ->Args({20, 0, 0})
        ->Args({200, 1, 0})
        ->Args({200, 1, 1})
        ->Iterations(2000)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (int n : {1000, 10000}) {
        benchmark::RegisterBenchmark("findDuplicatedSSID/hash", findDuplicated)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("findDuplicatedSSID/pair_by_pair", findDuplicatedBaseline)
            ->Arg(n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("removeDuplicates/hash", removeDuplicatesOurs)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("removeDuplicates/linear_search", removeDuplicatesBaseline)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("memory/5000_ticks_20_networks", memory)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("startup/lifi-menu_vs_bare_qapplication", startup)
        ->Iterations(10)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // Ten seconds each; the program under test three times, the synchronous one once.
    const auto stalls = [](const char *name, Program program, bool slow, int times) {
        benchmark::RegisterBenchmark(
            name, [program, slow](benchmark::State &s) { stall(s, program, slow); })
            ->Iterations(1)
            ->Repetitions(times)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    // Fifty seconds each: the real program and the bare poller side by side. Five rounds, and
    // the median stands: on a shared machine about one round in three finds one side's polls
    // costing several times their usual amount, and five rounds leave the median clear of two.
    benchmark::RegisterBenchmark("cadence/lifi-menu_vs_bare_poller", cadence)
        ->Iterations(1)
        ->Repetitions(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    stalls("stall/lifi-menu/tool_1s_per_list", Program::ours, true, 3);
    stalls("stall/lifi-menu/tool_at_once", Program::ours, false, 3);
    stalls("stall/synchronous_program/tool_1s_per_list", Program::synchronous, true, 1);
}

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], startupFlag) == 0)
        return startupProbe(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], synchronousFlag) == 0)
        return synchronousProgram(argc, argv);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each tray icon says that offscreen has no tray; once is enough, and it is known.
    qputenv("QT_LOGGING_RULES", "qt.core.qobject.connect=false");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("lifi-menu-bench"));
    QApplication::setApplicationName(QStringLiteral("lifi-menu-bench"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, workDir()->path());

    // Process starts vary from one moment to the next: warm up, repeat, and take the median.
    const auto spawning = [](benchmark::internal::Benchmark *b) {
        b->UseManualTime()->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2)->Repetitions(3);
    };
    // Processor time: a fixed number of runs, enough for the clock's resolution.
    benchmark::RegisterBenchmark("runner_cpu/queue_vs_bare_spawn",
                                 [](benchmark::State &s) { runner(s, true); })
        ->Iterations(600)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    registerTheRest(spawning);
    // Every status poll prints its reply: keep that out of the report.
    const int report = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
    std::FILE *out = fdopen(report, "w");
    std::ofstream stream("/proc/self/fd/" + std::to_string(report));

    benchmark::Initialize(&argc, argv);
    Collector collector;
    collector.SetOutputStream(&stream);
    collector.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);
    stream.flush();
    printTable(out, collector);
    std::fflush(out);
    benchmark::Shutdown();
    return 0;
}

#include "bench_menu.moc"
