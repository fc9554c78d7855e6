// What the program costs beside the tool it runs: one tool run, one refresh tick, the duplicate
// resolution, the memory of a long run and the start-up, each next to its baseline. A table of
// ratios follows Google Benchmark's own report.
#include "app/MainInterface.h"
#include "data/NetworkRecord.h"
#include "extension/ArrayDuplicate.h"
#include "platform/TrayItem.h"
#include "resources/KeyConstants.h"
#include "ui/MenuController.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char *const startupFlag = "--startup-probe";

QTemporaryDir *workDir()
{
    static QTemporaryDir dir;
    return &dir;
}

QString simulator()
{
    return QStringLiteral(LIFI_SIM_PATH);
}

// n networks in range, the first one open (so the launch join needs no keychain), then a mix.
QByteArray scenario(int n)
{
    QJsonArray networks;
    for (int i = 0; i < n; ++i) {
        networks.append(QJsonObject{{"SSID", QStringLiteral("Bench network %1").arg(i)},
                                    {"RSSI", QString::number((i * 37) % 100)},
                                    {"Encrypt", i % 3 == 0 ? "NONE" : "WPA2"},
                                    {"password", "bench-password"}});
    }
    return QJsonDocument(networks).toJson(QJsonDocument::Compact);
}

// Points the simulator at a scenario of n networks (0: its own default).
void useSimulator(int n)
{
    const QString file = workDir()->filePath(QStringLiteral("scenario-%1.json").arg(n));
    if (n > 0 && !QFile::exists(file)) {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(scenario(n));
    }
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

// What the event loop does after a tick: the header update and the deletion of the old rows.
void betweenTicks()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// ---- the runner ------------------------------------------------------------------------------

// Ours and the baseline take turns within one loop, so that a change in the machine's load
// meets both alike. The benchmark's time is ours; the baseline and the ratio are counters.
template <typename Ours, typename Baseline>
void paired(benchmark::State &state, Ours ours, Baseline baseline)
{
    double oursSeconds = 0, baselineSeconds = 0;
    bool oursFirst = true;
    const auto timed = [](auto &&work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        // Each goes first every other time: the first of two runs in a row pays more.
        const double base = oursFirst ? 0 : timed(baseline);
        const double spent = timed(ours);
        baselineSeconds += oursFirst ? timed(baseline) : base;
        oursFirst = !oursFirst;
        oursSeconds += spent;
        state.SetIterationTime(spent);
    }
    const double n = double(state.iterations());
    state.counters["baseline_ms"] = baselineSeconds * 1000 / n;
    state.counters["ratio"] = oursSeconds / baselineSeconds;
}

void runner(benchmark::State &state)
{
    useSimulator(0);
    MenuController controller;
    const std::vector<std::string> args{simulator().toStdString(), "-s"};
    paired(
        state, [&] { benchmark::DoNotOptimize(controller.beamctl({Key::Beamctl::k_status})); },
        [&] { benchmark::DoNotOptimize(bareRun(args)); });
}

// ---- the tick --------------------------------------------------------------------------------

void tick(benchmark::State &state)
{
    const int n = int(state.range(0));
    useSimulator(n);
    QFile::remove(workDir()->filePath(QStringLiteral("sim.state")));
    MainInterface ui;
    MenuController *c = ui.controller();
    c->timer->stop();
    c->refreshListLiFi(c->timer);
    betweenTicks();
    const std::string sim = simulator().toStdString();
    paired(
        state,
        [&] {
            c->refreshListLiFi(c->timer);
            betweenTicks();
        },
        [&] {
            benchmark::DoNotOptimize(bareRun({sim, "-s"}));
            benchmark::DoNotOptimize(bareRun({sim, "-l"}));
        });
    state.counters["rows"] = double(c->nbLiFiDisplay);
}

// ---- duplicate resolution ----------------------------------------------------------------------

// n reports of about n / 2 names, strengths at random (the same every run).
QJsonArray reports(int n)
{
    QRandomGenerator random(n);
    QJsonArray list;
    for (int i = 0; i < n; ++i) {
        list.append(
            QJsonObject{{"SSID", QStringLiteral("net-%1").arg(random.bounded(qMax(1, n / 2)))},
                        {"RSSI", QString::number(random.bounded(-20, 101))},
                        {"Encrypt", "WPA2"}});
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

QJsonArray findDuplicatedSSIDPairByPair(const QJsonArray &list)
{
    QList<qsizetype> marks;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject a = list.at(i).toObject();
        const QString nameA = NetworkRecord::ssid(a);
        const qint64 strengthA = NetworkRecord::strength(a);
        for (qsizetype j = i; j < list.size(); ++j) {
            const QJsonObject b = list.at(j).toObject();
            if (i != j && nameA == NetworkRecord::ssid(b))
                marks.append(strengthA >= NetworkRecord::strength(b) ? j : i);
        }
    }
    if (marks.isEmpty())
        return list;
    removeDuplicatesByLinearSearch(marks);
    QJsonArray kept;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!marks.contains(i))
            kept.append(list.at(i));
    }
    return kept;
}

void findDuplicated(benchmark::State &state)
{
    const QJsonArray list = reports(int(state.range(0)));
    MenuController controller;
    for (auto _ : state)
        benchmark::DoNotOptimize(controller.findDuplicatedSSID(list));
    state.counters["kept"] = double(controller.findDuplicatedSSID(list).size());
}

void findDuplicatedBaseline(benchmark::State &state)
{
    const QJsonArray list = reports(int(state.range(0)));
    MenuController controller;
    QJsonArray result;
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
    const QString list = workDir()->filePath(QStringLiteral("list-20.json"));
    {
        QFile f(list);
        if (f.open(QIODevice::WriteOnly))
            f.write(scenario(20));
    }
    const QString tool = workDir()->filePath(QStringLiteral("cat-tool"));
    {
        QFile f(tool);
        if (f.open(QIODevice::WriteOnly))
            f.write(
                QStringLiteral("#!/bin/sh\ncase \"$1\" in -s) echo DISASSOCIATED ;; -l) cat '%1' "
                               ";; esac\n")
                    .arg(list)
                    .toUtf8());
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("BEAMCTL_PATH", tool.toLocal8Bit());
    for (auto _ : state) {
        MainInterface ui;
        MenuController *c = ui.controller();
        c->timer->stop();
        long after100 = 0;
        for (int tick = 1; tick <= 5000; ++tick) {
            c->refreshListLiFi(c->timer);
            betweenTicks();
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
    // The icon shows once the bus has said whether a tray host is there.
    const auto ui = std::make_unique<MainInterface>();
    TrayItem *tray = ui->controller()->trayItem();
    if (tray->isShown())
        report(ui->controller()->liFiItem->isVisible());
    QObject::connect(tray, &TrayItem::shown, &app,
                     [&] { report(ui->controller()->liFiItem->isVisible()); });
    return QApplication::exec();
}

void startup(benchmark::State &state)
{
    useSimulator(0);
    QFile::remove(workDir()->filePath(QStringLiteral("sim.state")));
    for (auto _ : state) {
        const std::optional<double> seconds = startupSeconds(state.range(0) == 0);
        if (!seconds) {
            state.SkipWithError("the probe did not report");
            break;
        }
        state.SetIterationTime(*seconds);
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

void printRatio(std::FILE *out, const Collector &c, const char *item, const std::string &ours,
                const std::string &base, const char *goal)
{
    const auto a = c.ms(ours), b = c.ms(base);
    if (!a || !b) {
        std::fprintf(out, "%-34s %12s %12s %8s  %s\n", item, "-", "-", "-", goal);
        return;
    }
    std::fprintf(out, "%-34s %12.4f %12.4f %8.3f  %s\n", item, *a, *b, *a / *b, goal);
}

// A benchmark that measured its baseline in turns with itself.
void printPaired(std::FILE *out, const Collector &c, const char *item, const std::string &name,
                 const char *goal)
{
    const auto a = c.ms(name), b = c.counter(name, "baseline_ms"), r = c.counter(name, "ratio");
    if (!a || !b || !r) {
        std::fprintf(out, "%-34s %12s %12s %8s  %s\n", item, "-", "-", "-", goal);
        return;
    }
    std::fprintf(out, "%-34s %12.4f %12.4f %8.3f  %s\n", item, *a, *b, *r, goal);
}

void printTable(std::FILE *out, const Collector &c)
{
    std::fprintf(out, "\n%-34s %12s %12s %8s  %s\n", "item", "ours (ms)", "baseline (ms)", "ratio",
                 "goal");
    printPaired(out, c, "runner: beamctl -s", "runner/beamctl_vs_bare_spawn",
                "<= 1.10 (baseline: bare spawn)");
    for (const char *n : {"1", "10", "50", "200"}) {
        const std::string item = std::string("tick, ") + n + " networks";
        const char *goal = std::string(n) == "10" ? "<= 1.25 (baseline: bare -s and -l)"
            : std::string(n) == "200"             ? "<= 2 (baseline: bare -s and -l)"
                                                  : "(baseline: bare -s and -l)";
        printPaired(out, c, item.c_str(), std::string("tick/refreshListLiFi_vs_two_bare_runs/") + n,
                    goal);
    }
    for (const char *n : {"1000", "10000"}) {
        printRatio(out, c, (std::string("findDuplicatedSSID, ") + n + " records").c_str(),
                   std::string("findDuplicatedSSID/hash/") + n,
                   std::string("findDuplicatedSSID/pair_by_pair/") + n,
                   "faster (baseline: the pair-by-pair algorithm)");
        printRatio(out, c, (std::string("removeDuplicates, ") + n + " values").c_str(),
                   std::string("removeDuplicates/hash/") + n,
                   std::string("removeDuplicates/linear_search/") + n,
                   "faster (baseline: linear search)");
    }
    printRatio(out, c, "start-up to the tray icon shown", "startup/lifi-menu/1",
               "startup/bare_qapplication/0", "(baseline: a bare QApplication process)");
    if (const auto growth = c.counter("memory/5000_ticks_20_networks", "growth_KiB"))
        std::fprintf(out,
                     "%-34s %12.0f KiB growth between tick 100 and tick 5000; goal <= 1024 KiB\n",
                     "memory, 20 networks", *growth);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], startupFlag) == 0)
        return startupProbe(argc, argv);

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
    spawning(benchmark::RegisterBenchmark("runner/beamctl_vs_bare_spawn", runner));
    for (int n : {1, 10, 50, 200})
        spawning(
            benchmark::RegisterBenchmark("tick/refreshListLiFi_vs_two_bare_runs", tick)->Arg(n));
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
    benchmark::RegisterBenchmark("startup/lifi-menu", startup)
        ->Arg(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("startup/bare_qapplication", startup)
        ->Arg(0)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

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
