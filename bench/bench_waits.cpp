// What the user waits for, each beside the least Qt program that gives the same result
// (bench/bare/bare_tray.cpp), in the same run, on a private X display with an XEmbed tray
// (Xvfb and trayer):
//
// - a click on the tray icon to the menu's window on screen and drawn, the first opening after
//   the start and later ones, with 20 and 200 networks;
// - a click on an open network's row to its "-c" reaching the tool, the password dialog on screen
//   after a click on a protected network's row, and Join in that dialog to its "-c";
// - the start to the icon drawn in the tray;
// - the program's own anonymous memory at rest, and after 1,000 ticks with 200 networks whose
//   strengths change every tick;
// - and, as a guard, the processor time per poll at the program's own two-second cadence beside a
//   bare poller, which bench_menu measures (its JSON report is read here).
//
// The screen is watched from a connection of its own: the X server tells when a window is mapped
// or reparented (into the tray) and, through the DAMAGE extension on the root window, every
// rectangle drawn anywhere on the screen, as it happens. A menu or a dialog is "drawn" at the last
// drawing into its area before the drawing stops for 100 ms; a tray icon at the end of its first
// burst of drawing (less than a frame apart). Clicks go through the XTEST extension from this
// process, timed as they are sent.
// The tool's runs are timed by bench/stamp in front of the simulator.
//
// The table is printed, and written into the performance page between its markers. A goal
// missed is reported, never a failure of the run.
#include "app/AppDelegate.h"
#include "app/MainInterface.h"
#include "e2e/ScreenPicture.h"
#include "e2e/XSession.h"
#include "system/ToolProcess.h"
#include "ui/MenuController.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QRect>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char *const memoryProbeFlag = "--memory-probe";
// A window is drawn once the drawing into it has stopped for this long: a menu may be shown at
// one size and drawn again at another as its rows come in, and the user waits for the whole.
constexpr auto kWindowSettled = std::chrono::milliseconds(100);
// A tray icon is drawn at the end of its first burst of drawing (drawing less than a frame apart):
// later drawings are the icon changing with the link.
constexpr auto kIconBurst = std::chrono::microseconds(16700);
constexpr int kOpenings = 4; // per start: the first, then later ones
constexpr int kMemoryTicks = 1000;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::optional<double> median(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs Qt's event loop for a while (the QProcess objects of this process read their output there).
void pause(std::chrono::milliseconds d)
{
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
}

template <typename T>
std::optional<T> waitFor(const std::function<std::optional<T>()> &found,
                         std::chrono::milliseconds limit = 5s)
{
    const auto end = Clock::now() + limit;
    for (;;) {
        if (std::optional<T> f = found())
            return f;
        if (Clock::now() > end)
            return std::nullopt;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        std::this_thread::sleep_for(1ms);
    }
}

// ---- the screen, as it changes ----------------------------------------------------------------

class ScreenWatch
{
public:
    struct Event
    {
        enum Kind { Map, Unmap, Reparent, Damage };
        Clock::time_point at;
        Kind kind;
        quint32 window = 0;
        bool overrideRedirect = false;
        QRect area;
    };

    ~ScreenWatch()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    QString start(const QString &display)
    {
        m_connection = xcb_connect(qPrintable(display), nullptr);
        if (xcb_connection_has_error(m_connection))
            return QStringLiteral("cannot connect to ") + display;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const xcb_query_extension_reply_t *damage
            = xcb_get_extension_data(m_connection, &xcb_damage_id);
        const xcb_query_extension_reply_t *xtest
            = xcb_get_extension_data(m_connection, &xcb_test_id);
        if (!damage || !damage->present || !xtest || !xtest->present)
            return QStringLiteral("the X server lacks DAMAGE or XTEST");
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(
            m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_damage_create(m_connection, xcb_generate_id(m_connection), m_root,
                          XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(m_connection);
        m_reader = std::thread([this] { read(); });
        return QString();
    }

    size_t mark() const
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }

    std::vector<Event> since(size_t from) const
    {
        std::lock_guard lock(m_mutex);
        return std::vector<Event>(m_events.begin() + qsizetype(std::min(from, m_events.size())),
                                  m_events.end());
    }

    // The first event of a kind from `from` on that matches.
    std::optional<Event> first(size_t from, Event::Kind kind,
                               const std::function<bool(const Event &)> &match = {}) const
    {
        for (const Event &e : since(from))
            if (e.kind == kind && (!match || match(e)))
                return e;
        return std::nullopt;
    }

    std::optional<Event> waitFirst(size_t from, Event::Kind kind,
                                   const std::function<bool(const Event &)> &match = {},
                                   std::chrono::milliseconds limit = 5s) const
    {
        return waitFor<Event>([&] { return first(from, kind, match); }, limit);
    }

    // When the area was last drawn in the first burst of drawing into it at or after `from`,
    // drawings less than `gap` apart making one burst.
    std::optional<Clock::time_point> drawn(size_t mark, Clock::time_point from, const QRect &area,
                                           Clock::duration gap) const
    {
        std::optional<Clock::time_point> last;
        for (const Event &e : since(mark)) {
            if (e.kind != Event::Damage || e.at < from || !e.area.intersects(area))
                continue;
            if (last && e.at - *last > gap)
                break;
            last = e.at;
        }
        return last;
    }

    QRect geometry(quint32 window) const
    {
        xcb_get_geometry_reply_t *g
            = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        xcb_translate_coordinates_reply_t *o = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
        QRect r;
        if (g && o)
            r = QRect(o->dst_x, o->dst_y, g->width, g->height);
        std::free(g);
        std::free(o);
        return r;
    }

    void moveTo(QPoint at)
    {
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root,
                            int16_t(at.x()), int16_t(at.y()), 0);
        xcb_flush(m_connection);
    }

    // The pointer goes there first and rests a moment, as a hand's does; the time is the press's.
    Clock::time_point click(QPoint at)
    {
        moveTo(at);
        pause(40ms);
        const Clock::time_point pressed = Clock::now();
        xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        xcb_flush(m_connection);
        return pressed;
    }

private:
    void read()
    {
        const int fd = xcb_get_file_descriptor(m_connection);
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 50);
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const Clock::time_point now = Clock::now();
                Event e{now, Event::Map, 0, false, QRect()};
                const uint8_t type = event->response_type & 0x7f;
                bool keep = true;
                if (type == XCB_MAP_NOTIFY) {
                    const auto *m = reinterpret_cast<xcb_map_notify_event_t *>(event);
                    e.window = m->window;
                    e.overrideRedirect = m->override_redirect;
                } else if (type == XCB_UNMAP_NOTIFY) {
                    e.kind = Event::Unmap;
                    e.window = reinterpret_cast<xcb_unmap_notify_event_t *>(event)->window;
                } else if (type == XCB_REPARENT_NOTIFY) {
                    const auto *r = reinterpret_cast<xcb_reparent_notify_event_t *>(event);
                    e.kind = Event::Reparent;
                    e.window = r->window;
                    keep = r->parent != m_root;
                } else if (type == m_damageEvent) {
                    const auto *d = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                    e.kind = Event::Damage;
                    e.area = QRect(d->area.x, d->area.y, d->area.width, d->area.height);
                } else {
                    keep = false;
                }
                std::free(event);
                if (keep) {
                    std::lock_guard lock(m_mutex);
                    m_events.push_back(e);
                }
            }
            if (xcb_connection_has_error(m_connection))
                break;
        }
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_damageEvent = 0;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

// ---- the programs ------------------------------------------------------------------------------

enum class Side { ours, bare };

// Each start names its networks its own way (the tag), so that no password kept by an earlier
// start spares a later one the dialog.
QString networkName(int i, const QString &tag)
{
    return QStringLiteral("%1-%2%3")
        .arg(i % 2 == 0 ? QStringLiteral("Open") : QStringLiteral("Locked"))
        .arg(i, 3, 10, QLatin1Char('0'))
        .arg(tag);
}

// n networks, strongest first, open and protected in turn; with a shift, the strengths move
// (each list of a run its own), the order and the names staying.
QByteArray networks(int n, const QString &tag, int shift = 0)
{
    QJsonArray list;
    for (int i = 0; i < n; ++i) {
        const int strength = std::max(1, 99 - (i * 98) / std::max(1, n) - (shift + i) % 7);
        QJsonObject o{{"SSID", networkName(i, tag)},
                      {"RSSI", QString::number(strength)},
                      {"Encrypt", i % 2 == 0 ? "NONE" : "WPA2"}};
        if (i % 2)
            o.insert("password", "bench-pass");
        list.append(o);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(contents);
}

struct Run
{
    QTemporaryDir dir;
    QProcess process;
    Side side;

    QString stamps() const { return dir.filePath(QStringLiteral("stamps")); }

    // The first run of a command (and name) the tool began at or after `from`.
    std::optional<Clock::time_point> stamp(Clock::time_point from, const QString &command,
                                           const QString &name = QString()) const
    {
        QFile f(stamps());
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        const qint64 fromNs
            = std::chrono::duration_cast<std::chrono::nanoseconds>(from.time_since_epoch()).count();
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() < 2 || words.at(0).toLongLong() < fromNs
                || words.at(1) != command.toUtf8()
                || (!name.isEmpty() && words.value(2) != name.toUtf8()))
                continue;
            return Clock::time_point(std::chrono::nanoseconds(words.at(0).toLongLong()));
        }
        return std::nullopt;
    }

    ~Run()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }
};

QProcessEnvironment environmentFor(const XSession &x, const QTemporaryDir &dir, const QString &tool,
                                   const QString &scenario)
{
    QProcessEnvironment env = x.environment();
    for (const char *sub : {"runtime", "config"}) {
        QDir(dir.path()).mkpath(QLatin1String(sub));
        QFile::setPermissions(dir.filePath(QLatin1String(sub)),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("BEAMCTL_PATH"), QStringLiteral(LIFI_STAMP_PATH));
    env.insert(QStringLiteral("LIFI_BENCH_TOOL"), tool);
    env.insert(QStringLiteral("LIFI_BENCH_STAMPS"), dir.filePath(QStringLiteral("stamps")));
    env.insert(QStringLiteral("BEAMCTL_SIM_STATE"), dir.filePath(QStringLiteral("sim.state")));
    env.insert(QStringLiteral("BEAMCTL_SIM_CONNECT_MS"), QStringLiteral("0"));
    if (!scenario.isEmpty())
        env.insert(QStringLiteral("BEAMCTL_SIM_SCENARIO"), scenario);
    return env;
}

// ---- one start
// -----------------------------------------------------------------------------------

struct Waits
{
    std::optional<double> startup, first, click, dialog, join;
    std::vector<double> later;
};

class Bench
{
public:
    XSession x;
    ScreenWatch watch;
    QTemporaryDir work;
    bool verbose = qEnvironmentVariableIsSet("LIFI_BENCH_VERBOSE");

    void say(const char *format, const QString &what = QString()) const
    {
        if (verbose)
            std::fprintf(stderr, format, qPrintable(what));
    }

    QString scenario(int n, const QString &tag)
    {
        const QString path = work.filePath(QStringLiteral("scenario-%1%2.json").arg(n).arg(tag));
        writeFile(path, networks(n, tag));
        return path;
    }

    // Starts a side and waits for its icon to be drawn in the tray: the start-up, and the icon.
    std::optional<std::pair<double, QRect>> start(Run &run, const QStringList &arguments,
                                                  const QString &program)
    {
        const size_t mark = watch.mark();
        const Clock::time_point started = Clock::now();
        run.process.setProcessChannelMode(QProcess::SeparateChannels);
        run.process.setStandardErrorFile(run.dir.filePath(QStringLiteral("stderr")));
        run.process.start(program, arguments);
        const auto docked = watch.waitFirst(mark, ScreenWatch::Event::Reparent, {}, 10s);
        if (!docked) {
            say("no icon came to the tray\n");
            return std::nullopt;
        }
        pause(600ms);
        const QRect icon = watch.geometry(docked->window);
        const auto drawn = watch.drawn(mark, docked->at, icon, kIconBurst);
        if (!drawn || icon.isEmpty()) {
            say("the icon was not drawn\n");
            return std::nullopt;
        }
        return std::pair{ms(*drawn - started), icon};
    }

    // A click on the icon to the menu drawn; the menu's window and area.
    struct Shown
    {
        double ms;
        quint32 window;
        QRect area;
    };
    std::optional<Shown> clickForWindow(QPoint at, bool popup)
    {
        const size_t mark = watch.mark();
        const Clock::time_point clicked = watch.click(at);
        const auto kind
            = [popup](const ScreenWatch::Event &e) { return e.overrideRedirect == popup; };
        if (!watch.waitFirst(mark, ScreenWatch::Event::Map, kind)) {
            say("no window opened\n");
            return std::nullopt;
        }
        pause(600ms);
        // The first of its kind that is still there: a window shown and taken away on the way
        // is not what the user looks at.
        const auto mapped
            = watch.first(mark, ScreenWatch::Event::Map, [&](const ScreenWatch::Event &e) {
                  return kind(e) && !watch.geometry(e.window).isEmpty();
              });
        if (!mapped) {
            say("the window that opened has gone\n");
            return std::nullopt;
        }
        const QRect area = watch.geometry(mapped->window);
        const auto drawn = watch.drawn(mark, mapped->at, area, kWindowSettled);
        if (verbose) {
            QString log = QStringLiteral("map at %1 ms:").arg(ms(mapped->at - clicked));
            for (const auto &e : watch.since(mark))
                if (e.kind == ScreenWatch::Event::Damage && e.area.intersects(area))
                    log += QStringLiteral(" %1 (%2x%3)")
                               .arg(ms(e.at - clicked), 0, 'f', 1)
                               .arg(e.area.width())
                               .arg(e.area.height());
            say("%s\n", log);
        }
        if (!drawn) {
            say("a window at %s was not drawn\n", QDebug::toString(area));
            return std::nullopt;
        }
        return Shown{ms(*drawn - clicked), mapped->window, area};
    }

    bool closeMenu(const Shown &menu)
    {
        const size_t mark = watch.mark();
        x.key(QStringLiteral("Escape"));
        const bool gone
            = watch
                  .waitFirst(mark, ScreenWatch::Event::Unmap,
                             [&](const ScreenWatch::Event &e) { return e.window == menu.window; })
                  .has_value();
        watch.moveTo(QPoint(300, 600));
        pause(300ms);
        return gone;
    }

    // Where a row of the open menu is.
    std::optional<QPoint> rowPoint(Run &run, const Shown &menu, int row)
    {
        if (run.side == Side::bare) {
            // The bare program said where its rows are, once its menu was laid out.
            const auto said = waitFor<QPoint>([&]() -> std::optional<QPoint> {
                for (const QByteArray &line : m_bareOutput.split('\n')) {
                    const QList<QByteArray> w = line.split(' ');
                    if (w.size() == 4 && w.at(0) == "row" && w.at(1).toInt() == row)
                        return menu.area.topLeft() + QPoint(w.at(2).toInt(), w.at(3).toInt());
                }
                m_bareOutput += run.process.readAllStandardOutput();
                return std::nullopt;
            });
            return said;
        }
        const QList<int> rows
            = ScreenPicture(x.screenshot(work.filePath(QStringLiteral("menu.png"))))
                  .menuRows(menu.area);
        if (row >= rows.size()) {
            say("the menu's rows were not found\n");
            return std::nullopt;
        }
        return QPoint(menu.area.left() + menu.area.width() / 3, rows.at(row));
    }

    Waits once(Side side, int n)
    {
        Waits w;
        Run run;
        run.side = side;
        m_bareOutput.clear();
        const QString tag = QStringLiteral("-%1").arg(++m_starts);
        run.process.setProcessEnvironment(
            environmentFor(x, run.dir, QStringLiteral(LIFI_SIM_PATH), scenario(n, tag)));
        const auto started = side == Side::ours
            ? start(run, {}, QStringLiteral(LIFI_APP_PATH))
            : start(run,
                    {QStringLiteral("--rows"), QString::number(n), QStringLiteral("--tag"), tag},
                    QStringLiteral(LIFI_BARE_TRAY_PATH));
        if (!started) {
            QFile errors(run.dir.filePath(QStringLiteral("stderr")));
            if (errors.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "%s", errors.readAll().constData());
            return w;
        }
        w.startup = started->first;
        const QPoint icon = started->second.center();
        // Ready as a user finds it: ours with its rows, which come with its first tick (until
        // then its menu shows that it is looking).
        if (side == Side::ours)
            waitFor<bool>([&]() -> std::optional<bool> {
                if (run.stamp(Clock::time_point(), QStringLiteral("-s")))
                    return true;
                return std::nullopt;
            });
        pause(1000ms);

        std::optional<Shown> menu;
        for (int i = 0; i < kOpenings; ++i) {
            menu = clickForWindow(icon, true);
            if (!menu)
                return w;
            if (i == 0)
                w.first = menu->ms;
            else
                w.later.push_back(menu->ms);
            if (i + 1 < kOpenings && !closeMenu(*menu))
                return w;
        }

        // Not the first: the program joins the strongest open network as it starts.
        const int open = 2, locked = 3;
        const auto openRow = rowPoint(run, *menu, open);
        if (!openRow) {
            say("the open network's row was not found\n");
            return w;
        }
        const Clock::time_point clicked = watch.click(*openRow);
        const auto joined = waitFor<Clock::time_point>(
            [&] { return run.stamp(clicked, QStringLiteral("-c"), networkName(open, tag)); });
        if (joined)
            w.click = ms(*joined - clicked);
        if (!joined || verbose)
            say("no -c after the click on the row; the tool ran:\n%s\n", [&] {
                QFile f(run.stamps());
                return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
            }());
        watch.moveTo(QPoint(300, 600));
        pause(1000ms);

        menu = clickForWindow(icon, true);
        if (!menu)
            return w;
        pause(300ms);
        const auto lockedRow = rowPoint(run, *menu, locked);
        if (!lockedRow) {
            say("the protected network's row was not found\n");
            return w;
        }
        const auto dialog = clickForWindow(*lockedRow, false);
        if (!dialog)
            return w;
        w.dialog = dialog->ms;
        x.type(QStringLiteral("bench-pass"));
        pause(300ms);
        // Join is the first of the dialog's buttons; the bare program says where its own is.
        std::optional<QPoint> join;
        if (side == Side::bare) {
            join = waitFor<QPoint>([&]() -> std::optional<QPoint> {
                m_bareOutput += run.process.readAllStandardOutput();
                for (const QByteArray &line : m_bareOutput.split('\n')) {
                    const QList<QByteArray> words = line.split(' ');
                    if (words.size() == 3 && words.at(0) == "join")
                        return QPoint(words.at(1).toInt(), words.at(2).toInt());
                }
                return std::nullopt;
            });
        } else {
            const QList<QPoint> buttons
                = ScreenPicture(x.screenshot(work.filePath(QStringLiteral("dialog.png"))))
                      .dialogButtons(dialog->area);
            if (!buttons.isEmpty())
                join = buttons.first();
        }
        if (!join) {
            say("the dialog's Join was not found\n");
            return w;
        }
        const Clock::time_point pressed = watch.click(*join);
        const auto sent = waitFor<Clock::time_point>(
            [&] { return run.stamp(pressed, QStringLiteral("-c"), networkName(locked, tag)); });
        if (sent)
            w.join = ms(*sent - pressed);
        else
            say("no -c after Join; the tool ran:\n%s\n", [&] {
                QFile f(run.stamps());
                return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
            }());
        watch.moveTo(QPoint(300, 600));
        return w;
    }

    // ---- memory --------------------------------------------------------------------------------

    static std::optional<double> anonymousKiB(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("RssAnon:"))
                return line.mid(8).trimmed().split(' ').value(0).toDouble();
        return std::nullopt;
    }

    struct Memory
    {
        std::optional<double> rest, after;
    };

    // A tool that costs next to nothing: "-s" says the link is down, each "-l" prints the next of
    // seven lists of n networks whose strengths differ.
    QString changingTool(int n)
    {
        const QString dir = work.filePath(QStringLiteral("lists"));
        QDir().mkpath(dir);
        for (int i = 0; i < 7; ++i)
            writeFile(QStringLiteral("%1/%2.json").arg(dir).arg(i), networks(n, QString(), i));
        const QString path = work.filePath(QStringLiteral("changing-tool"));
        writeFile(path,
                  QStringLiteral("#!/bin/sh\n"
                                 "case \"$1\" in\n"
                                 "  -s) echo DISASSOCIATED ;;\n"
                                 "  -l) c=$(cat '%1/at' 2>/dev/null || echo 0)\n"
                                 "      echo $(( (c + 1) %% 7 )) > '%1/at'\n"
                                 "      cat \"%1/$c.json\" ;;\n"
                                 "esac\n")
                      .arg(dir)
                      .replace(QStringLiteral("%%"), QStringLiteral("%"))
                      .toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    Memory memory(Side side, int n)
    {
        Memory m;
        Run run;
        run.side = side;
        QFile::remove(work.filePath(QStringLiteral("lists/at")));
        run.process.setProcessEnvironment(environmentFor(x, run.dir, changingTool(n), QString()));
        const QString self = QCoreApplication::applicationFilePath();
        const auto started = side == Side::ours
            ? start(run, {QLatin1String(memoryProbeFlag), QString::number(kMemoryTicks)}, self)
            : start(run,
                    {QStringLiteral("--rows"), QString::number(n), QStringLiteral("--ticks"),
                     QString::number(kMemoryTicks)},
                    QStringLiteral(LIFI_BARE_TRAY_PATH));
        if (!started)
            return m;
        const QPoint icon = started->second.center();
        // At rest: started, the menu opened once and closed, as a user would have.
        const auto look = [&] {
            pause(1000ms);
            if (const auto menu = clickForWindow(icon, true))
                closeMenu(*menu);
            pause(1500ms);
            return anonymousKiB(run.process.processId());
        };
        m.rest = look();
        run.process.write("go\n");
        const auto ticked = waitFor<bool>(
            [&]() -> std::optional<bool> {
                m_bareOutput += run.process.readAllStandardOutput();
                if (m_bareOutput.contains("ticked"))
                    return true;
                return std::nullopt;
            },
            300s);
        m_bareOutput.clear();
        if (ticked)
            m.after = look();
        else
            say("the ticks did not end\n");
        return m;
    }

private:
    QByteArray m_bareOutput;
    int m_starts = 0;
};

// The program's own code as its main() puts it together, with its timer stopped: the ticks are
// driven as fast as the tool answers once a line comes on standard input, and "ticked" is said
// when they are done. The menu stays closed, as between a user's looks at it.
int memoryProbe(int argc, char **argv)
{
    const int ticks = std::atoi(argv[2]);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("lifi-menu"));
    QApplication::setApplicationName(QStringLiteral("lifi-menu"));
    QApplication::setApplicationDisplayName(QStringLiteral("LiFi Menu"));
    QApplication::setQuitOnLastWindowClosed(false);
    MainInterface ui;
    QTimer::singleShot(0, ui.appDelegate(), &AppDelegate::applicationDidFinishLaunching);
    MenuController *c = ui.controller();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    int done = 0;
    QTimer next;
    next.setInterval(0);
    QObject::connect(&next, &QTimer::timeout, &app, [&] {
        if (!c->isIdle() || ToolProcess::liveCount() != 0)
            return;
        if (done++ == ticks) {
            next.stop();
            std::printf("ticked\n");
            std::fflush(stdout);
            return;
        }
        c->refreshListLiFi(c->timer);
    });
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        input.setEnabled(false);
        if (c->timer)
            c->timer->stop();
        next.start();
    });
    return QApplication::exec();
}

// ---- the cadence guard, from bench_menu's report ------------------------------------------------

struct Cadence
{
    std::optional<double> ours, bare, ratio;
};

Cadence readCadence(const QString &path)
{
    Cadence c;
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return c;
    const QJsonArray runs
        = QJsonDocument::fromJson(f.readAll()).object().value("benchmarks").toArray();
    for (const QJsonValue &v : runs) {
        const QJsonObject o = v.toObject();
        if (o.value("name").toString().startsWith("cadence/")
            && o.value("aggregate_name").toString() == "median") {
            c.ours = o.value("real_time").toDouble();
            c.bare = o.value("baseline_ms").toDouble();
            c.ratio = o.value("ratio").toDouble();
        }
    }
    return c;
}

// ---- the table
// -----------------------------------------------------------------------------------

QString number(std::optional<double> v, const char *unit = " ms")
{
    if (!v)
        return QStringLiteral("—");
    return QString::number(*v, 'f', *v < 10 ? 2 : (*v < 100 ? 1 : 0)) + QLatin1String(unit);
}

struct Row
{
    QString measure;
    std::optional<double> ours, bare;
    QString goal;
    // Whether the goal is met; nothing when it could not be told.
    std::optional<bool> met;
    QString unit = QStringLiteral(" ms");
    // The ratio to show where it is not ours over bare (the cadence: the median of the runs'
    // own ratios, which the medians of the two sides need not give).
    std::optional<double> ratio = std::nullopt;
};

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

QString processorModel()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("model name"))
            return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
    return QString();
}

QString table(const std::vector<Row> &rows, const QString &loadBefore, int starts)
{
    QString t;
    utsname u{};
    uname(&u);
    t += QStringLiteral("Measured %1 by `./dev bench` (%2 starts of each side per count of "
                        "networks; medians). Machine: %3 cores (%4), Linux %5, Qt %6; load "
                        "average %7 before the run, %8 after.\n\n")
             .arg(
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")))
             .arg(starts)
             .arg(std::thread::hardware_concurrency())
             .arg(processorModel(), QString::fromLatin1(u.release), QString::fromLatin1(qVersion()),
                  loadBefore, loadAverage());
    t += QStringLiteral(
        "| measure | lifi-menu | bare Qt | ratio | goal | |\n|---|---|---|---|---|---|\n");
    for (const Row &r : rows) {
        const std::optional<double> ratio = r.ratio ? r.ratio
            : r.ours && r.bare && *r.bare > 0       ? std::optional(*r.ours / *r.bare)
                                                    : std::nullopt;
        const QString verdict = !r.met
            ? QStringLiteral("not measured")
            : (*r.met ? QStringLiteral("met") : QStringLiteral("**missed**"));
        t += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                 .arg(r.measure, number(r.ours, qPrintable(r.unit)),
                      number(r.bare, qPrintable(r.unit)),
                      ratio ? QString::number(*ratio, 'f', 2) : QStringLiteral("—"), r.goal,
                      verdict);
    }
    return t;
}

bool writeIntoPage(const QString &path, const QString &text)
{
    const QByteArray begin = "<!-- bench-table:begin -->";
    const QByteArray end = "<!-- bench-table:end -->";
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray page = f.readAll();
    f.close();
    const qsizetype from = page.indexOf(begin);
    const qsizetype to = page.indexOf(end);
    if (from < 0 || to < from)
        return false;
    page.replace(from + begin.size(), to - from - begin.size(), "\n" + text.toUtf8() + "\n");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(page) == page.size();
}

int runBench(const QStringList &arguments)
{
    const auto option = [&](const QString &name) {
        const qsizetype at = arguments.indexOf(name);
        return at > 0 ? arguments.value(at + 1) : QString();
    };
    const QString page = option(QStringLiteral("--page"));
    const QString cadenceReport = option(QStringLiteral("--cadence"));
    const int starts = std::max(1,
                                option(QStringLiteral("--starts")).toInt() > 0
                                    ? option(QStringLiteral("--starts")).toInt()
                                    : 5);
    const QString loadBefore = loadAverage();
    // For trying a change quickly: fewer counts of networks, no memory (the page is then best
    // left alone).
    std::vector<int> counts;
    for (const QString &c :
         option(QStringLiteral("--counts")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        counts.push_back(c.toInt());
    if (counts.empty())
        counts = {20, 200};
    const bool withMemory = !arguments.contains(QStringLiteral("--no-memory"));

    Bench b;
    if (const QString e = b.x.start(); !e.isEmpty()) {
        std::fprintf(stderr, "bench_waits: %s\n", qPrintable(e));
        return 1;
    }
    if (const QString e = b.x.startTray(); !e.isEmpty()) {
        std::fprintf(stderr, "bench_waits: %s\n", qPrintable(e));
        return 1;
    }
    if (const QString e = b.watch.start(b.x.display()); !e.isEmpty()) {
        std::fprintf(stderr, "bench_waits: %s\n", qPrintable(e));
        return 1;
    }

    struct Side2
    {
        std::vector<double> startup, first, later, click, dialog, join;
        void add(const Waits &w)
        {
            const auto put = [](std::vector<double> &v, std::optional<double> x) {
                if (x)
                    v.push_back(*x);
            };
            put(startup, w.startup);
            put(first, w.first);
            later.insert(later.end(), w.later.begin(), w.later.end());
            put(click, w.click);
            put(dialog, w.dialog);
            put(join, w.join);
        }
    };
    std::map<std::pair<int, int>, Side2> results; // (networks, side)
    for (int round = 0; round < starts; ++round) {
        for (int n : counts) {
            // Each goes first every other time.
            const bool oursFirst = (round + (n == 200)) % 2 == 0;
            for (Side side : oursFirst ? std::vector{Side::ours, Side::bare}
                                       : std::vector{Side::bare, Side::ours}) {
                const Waits w = b.once(side, n);
                std::fprintf(stderr,
                             "  %s, %d networks, start %d: start-up %s, first %s, later %s, "
                             "click %s, dialog %s, join %s\n",
                             side == Side::ours ? "lifi-menu" : "bare", n, round + 1,
                             qPrintable(number(w.startup)), qPrintable(number(w.first)),
                             qPrintable(number(median(w.later))), qPrintable(number(w.click)),
                             qPrintable(number(w.dialog)), qPrintable(number(w.join)));
                results[{n, int(side)}].add(w);
            }
        }
    }

    const Bench::Memory oursMemory = withMemory ? b.memory(Side::ours, 200) : Bench::Memory();
    const Bench::Memory bareMemory = withMemory ? b.memory(Side::bare, 200) : Bench::Memory();
    const Cadence cadence = readCadence(cadenceReport);

    const auto m = [&](int n, Side s, std::vector<double> Side2::*what) {
        return median(results[{n, int(s)}].*what);
    };
    const auto within = [](std::optional<double> v, double limit) -> std::optional<bool> {
        if (!v)
            return std::nullopt;
        return *v <= limit;
    };
    const auto ratioWithin = [](std::optional<double> a, std::optional<double> base,
                                double limit) -> std::optional<bool> {
        if (!a || !base || *base <= 0)
            return std::nullopt;
        return *a / *base <= limit;
    };
    std::vector<Row> rows;
    const auto O = Side::ours, B = Side::bare;
    rows.push_back({QStringLiteral("click on the tray icon to the menu drawn, first opening, 20 "
                                   "networks"),
                    m(20, O, &Side2::first), m(20, B, &Side2::first), QStringLiteral("≤ 16.7 ms"),
                    within(m(20, O, &Side2::first), 16.7)});
    rows.push_back({QStringLiteral("the same, 200 networks"), m(200, O, &Side2::first),
                    m(200, B, &Side2::first), QStringLiteral("≤ 1.2 × bare"),
                    ratioWithin(m(200, O, &Side2::first), m(200, B, &Side2::first), 1.2)});
    rows.push_back({QStringLiteral("later openings, 20 networks"), m(20, O, &Side2::later),
                    m(20, B, &Side2::later), QStringLiteral("≤ bare"),
                    ratioWithin(m(20, O, &Side2::later), m(20, B, &Side2::later), 1.0)});
    rows.push_back({QStringLiteral("later openings, 200 networks"), m(200, O, &Side2::later),
                    m(200, B, &Side2::later), QStringLiteral("≤ bare"),
                    ratioWithin(m(200, O, &Side2::later), m(200, B, &Side2::later), 1.0)});
    for (int n : {20, 200}) {
        rows.push_back({QStringLiteral("click on an open network's row to its `-c` at the tool, "
                                       "%1 networks")
                            .arg(n),
                        m(n, O, &Side2::click), m(n, B, &Side2::click), QStringLiteral("≤ 16 ms"),
                        within(m(n, O, &Side2::click), 16)});
        rows.push_back({QStringLiteral("click on a protected network's row to the password "
                                       "dialog drawn, %1 networks")
                            .arg(n),
                        m(n, O, &Side2::dialog), m(n, B, &Side2::dialog),
                        QStringLiteral("≤ 16.7 ms (one frame)"),
                        within(m(n, O, &Side2::dialog), 16.7)});
        rows.push_back({QStringLiteral("Join in the password dialog to its `-c` at the tool, %1 "
                                       "networks")
                            .arg(n),
                        m(n, O, &Side2::join), m(n, B, &Side2::join), QStringLiteral("≤ 16 ms"),
                        within(m(n, O, &Side2::join), 16)});
    }
    std::vector<double> startupOurs = results[{20, int(O)}].startup,
                        startupBare = results[{20, int(B)}].startup;
    startupOurs.insert(startupOurs.end(), results[{200, int(O)}].startup.begin(),
                       results[{200, int(O)}].startup.end());
    startupBare.insert(startupBare.end(), results[{200, int(B)}].startup.begin(),
                       results[{200, int(B)}].startup.end());
    rows.push_back({QStringLiteral("start to the icon drawn in the tray"), median(startupOurs),
                    median(startupBare), QStringLiteral("≤ 1.2 × bare"),
                    ratioWithin(median(startupOurs), median(startupBare), 1.2)});
    rows.push_back({QStringLiteral("anonymous memory (RssAnon) at rest, 200 networks, the menu "
                                   "opened once"),
                    oursMemory.rest, bareMemory.rest, QStringLiteral("≤ 1.5 × bare"),
                    ratioWithin(oursMemory.rest, bareMemory.rest, 1.5), QStringLiteral(" KiB")});
    rows.push_back({QStringLiteral("the same after %1 ticks, the strengths changing every tick, "
                                   "the menu opened again")
                        .arg(kMemoryTicks),
                    oursMemory.after, bareMemory.after, QStringLiteral("≤ 1.5 × bare"),
                    ratioWithin(oursMemory.after, bareMemory.after, 1.5), QStringLiteral(" KiB")});
    const auto growth = [](const Bench::Memory &x) -> std::optional<double> {
        if (!x.rest || !x.after)
            return std::nullopt;
        return *x.after - *x.rest;
    };
    rows.push_back({QStringLiteral("its growth over the %1 ticks").arg(kMemoryTicks),
                    growth(oursMemory), growth(bareMemory), QStringLiteral("flat: ≤ 256 KiB"),
                    within(growth(oursMemory), 256), QStringLiteral(" KiB")});
    rows.push_back({QStringLiteral("guard: processor time per poll at the program's own two-second "
                                   "cadence (20 networks) beside a bare poller (bench_menu)"),
                    cadence.ours, cadence.bare, QStringLiteral("median of the runs' ratios ≤ 2.0"),
                    cadence.ratio ? std::optional(*cadence.ratio <= 2.0) : std::nullopt,
                    QStringLiteral(" ms"), cadence.ratio});

    const QString text = table(rows, loadBefore, starts);
    std::printf("\n%s\n", qPrintable(text));
    std::fflush(stdout);
    if (!page.isEmpty()) {
        if (writeIntoPage(page, text))
            std::fprintf(stderr, "bench_waits: the table is written into %s\n", qPrintable(page));
        else
            std::fprintf(stderr, "bench_waits: no table markers in %s\n", qPrintable(page));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], memoryProbeFlag) == 0)
        return memoryProbe(argc, argv);
    QCoreApplication app(argc, argv);
    return runBench(QCoreApplication::arguments());
}
