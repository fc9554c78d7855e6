// GNOME Shell with its AppIndicator extension, the tray most Linux desktops show: the suite starts
// a real headless shell (software GL, a virtual monitor) on the session bus of its own that ctest
// gives it, with the extension switched on through gsettings, then the real program on the
// shell's Wayland display against the simulated adapter. It works the shell as a user does: a
// click on the program's icon in the top bar opens GNOME's menu, a click on a row joins. What
// GNOME draws is read back from the shell itself (org.gnome.Shell.Eval, which a small extension
// of the suite's own unlocks), and pictures of the screen land in <build>/e2e-screenshots.
//
// GNOME's own accessibility is on from the start, as a user who relies on it has it; Orca, started
// in the session after the program (its speech through speech-dispatcher and espeak-ng to ALSA's
// null device, what it says read from its debug file), hears the password dialog and says no
// character typed into it.
//
// The shell must start: where it cannot, the suite fails and says why.
#include "desktop/DBusTypes.h"
#include "desktop/DesktopNotifier.h"
#include "e2e/AppRun.h"
#include "e2e/ExportedMenu.h"
#include "e2e/ScreenReader.h"
#include "e2e/XSession.h"
#include "support/TestSupport.h"
#include "ui/Texts.h"
#include "ui/pictures/Images.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>
#include <sys/types.h>
#include <unistd.h>

namespace {
constexpr int kWaitMs = 60000;
const QString kShellService = QStringLiteral("org.gnome.Shell");
const QString kExtension = QStringLiteral("ubuntu-appindicators@ubuntu.com");
const QString kEvalExtension = QStringLiteral("lifi-eval@tests.lifi-menu");
// Typed into the password field: none of these is in any text the program or the shell shows
// in capitals or as a figure alone, so any one of them said came from the keyboard.
const QString kTyped = QStringLiteral("QXZK7359");

// Hall is joined at start; the one with underscores, a protected one, Porch to join, and one
// whose name holds a zero character (which the tool could never be given whole).
const QByteArray kScenario = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "_Under_score_net", "RSSI": "60", "Encrypt": "NONE"},
  {"SSID": "Lab", "RSSI": "50", "Encrypt": "WPA2", "password": "lab-password"},
  {"SSID": "Porch", "RSSI": "20", "Encrypt": "NONE"},
  {"SSID": "Bad\u0000Name", "RSSI": "10", "Encrypt": "NONE"}
])";
// That name as the rows show it.
const QString kBadShown = QStringLiteral("Bad\uFFFDName");
// Porch comes near and Lab leaves: the rows change places, one goes, one comes.
const QByteArray kReordered = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "Porch", "RSSI": "70", "Encrypt": "NONE"},
  {"SSID": "Annex", "RSSI": "45", "Encrypt": "NONE"},
  {"SSID": "_Under_score_net", "RSSI": "30", "Encrypt": "NONE"}
])";

// What the suite asks of the shell: the indicator of ours in the top bar, and a pointer of its
// own to click with. Each script is run with these in front.
const QString kPrelude = QStringLiteral(R"JS(
const Main = imports.ui.main;
const PopupMenu = imports.ui.popupMenu;
const Clutter = imports.gi.Clutter;
const GLib = imports.gi.GLib;
const lifiIndicator = () => Object.entries(Main.panel.statusArea)
    .filter(([key, button]) => key.startsWith('appindicator-') && button)
    .map(([key, button]) => button)[0] || null;
const lifiClick = actor => {
    if (!globalThis.lifiPointer) {
        const seat = Clutter.get_default_backend().get_default_seat();
        globalThis.lifiPointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    }
    const [x, y] = actor.get_transformed_position();
    const [w, h] = actor.get_transformed_size();
    const now = GLib.get_monotonic_time();
    globalThis.lifiPointer.notify_absolute_motion(now, x + w / 2, y + h / 2);
    globalThis.lifiPointer.notify_button(now + 1000, Clutter.BUTTON_PRIMARY,
        Clutter.ButtonState.PRESSED);
    globalThis.lifiPointer.notify_button(now + 2000, Clutter.BUTTON_PRIMARY,
        Clutter.ButtonState.RELEASED);
    return true;
};
const lifiKeys = (...names) => {
    if (!globalThis.lifiKeyboard) {
        const seat = Clutter.get_default_backend().get_default_seat();
        globalThis.lifiKeyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    }
    let now = GLib.get_monotonic_time();
    for (const name of names)
        globalThis.lifiKeyboard.notify_keyval(now += 1000, Clutter[`KEY_${name}`],
            Clutter.KeyState.PRESSED);
    for (const name of names.reverse())
        globalThis.lifiKeyboard.notify_keyval(now += 1000, Clutter[`KEY_${name}`],
            Clutter.KeyState.RELEASED);
    return true;
};
const lifiDialog = () => global.get_window_actors().map(actor => actor.meta_window)
    .find(window => (window.get_title() || '').startsWith('Join LiFi network')) || null;
const lifiItems = () => {
    const indicator = lifiIndicator();
    if (!indicator)
        return [];
    return indicator.menu._getMenuItems().filter(item => item.visible).map(item => ({
        label: item instanceof PopupMenu.PopupSeparatorMenuItem ? '---'
            : (item.label ? item.label.get_text() : ''),
        sensitive: item.getSensitive ? item.getSensitive() : false,
    }));
};
)JS");

// One item of GNOME's menu as the shell draws it.
struct Drawn
{
    QString label;
    bool sensitive = false;
};

// A headless GNOME Shell on the session bus of this process. A private system bus stands in for
// the machine's (the shell asks it about power and accounts), and it has no login manager: where
// /run/systemd/system says the machine runs systemd, the shell would look for one there, so a
// mount namespace of the shell's own hides /run/systemd.
class GnomeShell
{
public:
    ~GnomeShell() { stop(); }

    QString start()
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString shell = QStandardPaths::findExecutable("gnome-shell");
        if (shell.isEmpty())
            return QStringLiteral("gnome-shell is not installed (./dev installs it)");
        if (!QFileInfo::exists(QStringLiteral("/usr/share/gnome-shell/extensions/%1/metadata.json")
                                   .arg(kExtension)))
            return QStringLiteral("the AppIndicator extension is not installed");
        for (const char *sub : {"runtime", "home", "config", "data"})
            QDir(m_dir.path()).mkpath(QLatin1String(sub));
        QFile::setPermissions(
            runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString error = writeEvalExtension();
        if (!error.isEmpty())
            return error;

        // The system bus of its own.
        m_systemBus.setProgram(QStringLiteral("dbus-daemon"));
        m_systemBus.setArguments(
            {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + runtimeDir()});
        m_systemBus.setProcessChannelMode(QProcess::SeparateChannels);
        m_systemBus.start();
        if (!m_systemBus.waitForStarted(10000))
            return QStringLiteral("dbus-daemon did not start");
        QDeadlineTimer deadline(10000);
        while (!m_systemBus.canReadLine() && !deadline.hasExpired())
            m_systemBus.waitForReadyRead(200);
        const QString systemBus = QString::fromUtf8(m_systemBus.readLine()).trimmed();
        if (systemBus.isEmpty())
            return QStringLiteral("the private system bus gave no address");

        QProcessEnvironment env = environment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", systemBus);
        env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");

        // The extensions on, through gsettings, as a user's settings would have them.
        QProcess settings;
        settings.setProcessEnvironment(env);
        settings.setProcessChannelMode(QProcess::ForwardedChannels);
        for (const QStringList &args :
             {QStringList{"set", "org.gnome.shell", "enabled-extensions",
                          QStringLiteral("['%1', '%2']").arg(kExtension, kEvalExtension)},
              QStringList{"set", "org.gnome.shell", "disable-user-extensions", "false"},
              // GNOME's own accessibility: the shell is on the accessibility bus.
              QStringList{"set", "org.gnome.desktop.interface", "toolkit-accessibility", "true"},
              QStringList{"set", "org.gnome.shell", "welcome-dialog-last-shown-version",
                          "'999'"}}) {
            settings.start(QStringLiteral("gsettings"), args);
            if (!settings.waitForFinished(30000) || settings.exitCode() != 0)
                return "gsettings " + args.join(' ') + " failed";
        }

        // No X server: the program and the shell speak Wayland, and /tmp/.X11-unix may not be
        // the shell's to write.
        QString command = QStringLiteral("exec \"$0\" --headless --wayland --no-x11 "
                                         "--virtual-monitor 1280x800");
        QStringList program;
        if (QFileInfo::exists(QStringLiteral("/run/systemd/system"))) {
            command.prepend(QStringLiteral("mount -t tmpfs lifi-no-systemd /run/systemd && "));
            program << QStringLiteral("unshare") << (geteuid() == 0 ? "-m" : "-rm") << "--";
        }
        program << QStringLiteral("sh") << "-c" << command << shell;
        m_shell.setProcessEnvironment(env);
        m_shell.setStandardOutputFile(logPath());
        m_shell.setStandardErrorFile(logPath(), QIODevice::Append);
        // Its own process group, so that what it starts goes with it.
        m_shell.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_shell.start(program.takeFirst(), program);
        if (!m_shell.waitForStarted(10000))
            return "cannot start " + m_shell.program();

        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        deadline.setRemainingTime(kWaitMs);
        while (!deadline.hasExpired() && m_shell.state() == QProcess::Running) {
            if (bus->isServiceRegistered(kShellService)
                && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
                const std::optional<QJsonValue> ready
                    = eval(QStringLiteral("({v: global.context.unsafe_mode && !Main.layoutManager"
                                          "._startingUp})"));
                if (ready && ready->toBool())
                    return QString();
            }
            QTest::qWait(250);
        }
        return QStringLiteral("GNOME Shell did not come up (%1); its log:\n%2")
            .arg(m_shell.state() == QProcess::Running ? QStringLiteral("still starting")
                                                      : QStringLiteral("it exited"),
                 QString::fromUtf8(tail()));
    }

    void stop()
    {
        if (m_shell.state() != QProcess::NotRunning) {
            const pid_t group = pid_t(m_shell.processId());
            ::kill(-group, SIGTERM);
            if (!m_shell.waitForFinished(10000)) {
                ::kill(-group, SIGKILL);
                m_shell.waitForFinished(5000);
            }
            // What it started and left behind.
            ::kill(-group, SIGKILL);
        }
        // What it started in process groups of their own (ibus-daemon): known by the runtime
        // folder that is this shell's alone.
        const QByteArray mine = "XDG_RUNTIME_DIR=" + runtimeDir().toLocal8Bit();
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &pid : pids) {
            bool number = false;
            const pid_t id = pid_t(pid.toInt(&number));
            if (!number || id == ::getpid())
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mine))
                ::kill(id, SIGKILL);
        }
        if (m_systemBus.state() != QProcess::NotRunning) {
            m_systemBus.terminate();
            if (!m_systemBus.waitForFinished(5000))
                m_systemBus.kill();
            m_systemBus.waitForFinished(5000);
        }
    }

    QString runtimeDir() const { return m_dir.filePath("runtime"); }
    QString waylandSocket() const { return QDir(runtimeDir()).filePath("wayland-0"); }
    QString logPath() const { return m_dir.filePath("gnome-shell.log"); }
    bool isRunning() const { return m_shell.state() == QProcess::Running; }

    QByteArray tail() const
    {
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        const QByteArray all = log.readAll();
        return all.right(6000);
    }

    // Runs a script in the shell (after the prelude); the value of its last expression, which
    // must be an object or a list, as JSON. Nothing when the shell says no.
    std::optional<QJsonValue> eval(const QString &script) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kShellService, "/org/gnome/Shell",
                                                           kShellService, QStringLiteral("Eval"));
        call.setArguments({kPrelude + script});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2
            || !reply.arguments().at(0).toBool()) {
            qWarning("Eval failed: %s",
                     qPrintable(reply.type() == QDBusMessage::ErrorMessage
                                    ? reply.errorMessage()
                                    : reply.arguments().value(1).toString()));
            return std::nullopt;
        }
        const QByteArray json = reply.arguments().at(1).toString().toUtf8();
        const QJsonDocument document = QJsonDocument::fromJson(json);
        if (document.isArray())
            return QJsonValue(document.array());
        if (document.isObject())
            return document.object().contains("v") ? document.object().value("v")
                                                   : QJsonValue(document.object());
        return std::nullopt;
    }

    // A picture of the whole screen, through the shell's own screenshot service.
    QString screenshot(const QString &name) const
    {
        const QDir shots(QStringLiteral(LIFI_BINARY_DIR "/e2e-screenshots"));
        shots.mkpath(QStringLiteral("."));
        const QString file = shots.absoluteFilePath("gnome-" + name + ".png");
        QFile::remove(file);
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
            "org.gnome.Shell.Screenshot", "Screenshot");
        call.setArguments({false, false, file});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 15000);
        if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool()) {
            qWarning("no screenshot: %s", qPrintable(reply.errorMessage()));
            return QString();
        }
        qInfo("screenshot: %s", qPrintable(file));
        return file;
    }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtimeDir());
        env.insert("HOME", m_dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        // Settings in a file of the run's own, read by the shell and written by gsettings alike
        // (no settings daemon on the bus has to agree on where they live).
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.remove("NO_AT_BRIDGE");
        return env;
    }

    // Eval answers only in unsafe mode; this extension turns it on.
    QString writeEvalExtension() const
    {
        const QString dir = m_dir.filePath("data/gnome-shell/extensions/" + kEvalExtension);
        if (!QDir().mkpath(dir))
            return "cannot make " + dir;
        QFile metadata(dir + "/metadata.json");
        QFile code(dir + "/extension.js");
        if (!metadata.open(QIODevice::WriteOnly) || !code.open(QIODevice::WriteOnly))
            return "cannot write the test's extension";
        metadata.write(QStringLiteral(R"({"uuid": "%1", "name": "lifi-menu tests: Eval",
 "description": "Lets the tests read the shell.", "shell-version": ["43"]})")
                           .arg(kEvalExtension)
                           .toUtf8());
        code.write("function init() {\n"
                   "    return { enable() { global.context.unsafe_mode = true; }, disable() {} };\n"
                   "}\n");
        return QString();
    }

    QTemporaryDir m_dir;
    QProcess m_systemBus;
    QProcess m_shell;
};

// The rows of the exported menu, as any host reads them: the labels of the items with a check
// mark place, in order.
QStringList exportedRows(const QString &service, const QString &path)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(service, path, "com.canonical.dbusmenu", "GetLayout");
    call.setArguments({0, -1, QStringList()});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    QStringList rows;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return rows;
    // A network's row says what it is in words (only the chosen one carries a check mark).
    for (const Exported::Item &item :
         Exported::items(reply.arguments().at(1).value<QDBusArgument>())) {
        if (!item.description().isEmpty() && item.visible())
            rows << item.shownLabel();
    }
    return rows;
}
} // namespace

class TestE2eGnome : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    GnomeShell shell;
    QString m_gate;
    std::unique_ptr<AppRun> app;
    QString itemService;
    QString menuPath;
    XSession orcaDisplay;
    ScreenReader reader{sandbox.path(), [this] { nudgeOrca(); }, kWaitMs};

    QList<Drawn> drawn() const
    {
        QList<Drawn> items;
        const std::optional<QJsonValue> value = shell.eval(QStringLiteral("lifiItems()"));
        if (!value)
            return items;
        for (const QJsonValue &item : value->toArray())
            items.append({item["label"].toString(), item["sensitive"].toBool()});
        return items;
    }
    QStringList drawnLabels() const
    {
        QStringList labels;
        for (const Drawn &item : drawn())
            labels << item.label;
        return labels;
    }
    bool menuIsOpen() const
    {
        const std::optional<QJsonValue> open = shell.eval(
            QStringLiteral("({v: !!(lifiIndicator() && lifiIndicator().menu.isOpen)})"));
        return open && open->toBool();
    }
    // A click on our icon in the top bar.
    bool clickIcon() const
    {
        const std::optional<QJsonValue> done
            = shell.eval(QStringLiteral("({v: !!lifiIndicator() && lifiClick(lifiIndicator())})"));
        return done && done->toBool();
    }
    // A click on the drawn item with this label.
    bool clickItem(const QString &label) const
    {
        const QString find
            = QStringLiteral("const target = lifiIndicator().menu._getMenuItems().find(item => "
                             "item.label && item.label.get_text() === %1);")
                  .arg(QString::fromUtf8(
                           QJsonDocument(QJsonArray{label}).toJson(QJsonDocument::Compact))
                           .mid(1)
                           .chopped(1));
        // Where the item is on the screen, once the menu has stopped sliding open: a user
        // clicks what stands still.
        const auto where = [&] {
            return shell
                .eval(find
                      + "({v: target ? [...target.get_transformed_position(), "
                        "...target.get_transformed_size()].map(Math.round) : []})")
                .value_or(QJsonValue())
                .toArray();
        };
        QJsonArray before = where();
        QDeadlineTimer deadline(10000);
        for (;;) {
            QTest::qWait(250);
            const QJsonArray now = where();
            if (!now.isEmpty() && now == before)
                break;
            if (deadline.hasExpired())
                return false;
            before = now;
        }
        const std::optional<QJsonValue> done
            = shell.eval(find + "({v: !!target && lifiClick(target)})");
        return done && done->toBool();
    }
    // The tray picture the item offers now, as pixels.
    QByteArray trayPicture() const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            itemService, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
        call.setArguments({"org.kde.StatusNotifierItem", "IconPixmap"});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        QByteArray all;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return all;
        const QDBusArgument pixmaps
            = reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        pixmaps.beginArray();
        while (!pixmaps.atEnd()) {
            int width = 0, height = 0;
            QByteArray bytes;
            pixmaps.beginStructure();
            pixmaps >> width >> height >> bytes;
            pixmaps.endStructure();
            all += bytes;
        }
        pixmaps.endArray();
        return all;
    }
    // What GNOME reads out for our icon.
    QString iconName() const
    {
        return shell.eval("({v: lifiIndicator().get_accessible_name()})")
            .value_or(QJsonValue())
            .toString();
    }
    static void simulator(const QStringList &arguments)
    {
        QCOMPARE(QProcess::execute(TestSupport::simulatorPath(), arguments), 0);
    }

    void open()
    {
        QVERIFY(!menuIsOpen());
        QVERIFY(clickIcon());
        QTRY_VERIFY_WITH_TIMEOUT(menuIsOpen(), 10000);
    }
    void close()
    {
        shell.eval(QStringLiteral("lifiIndicator().menu.close(); ({v: true})"));
        QTRY_VERIFY_WITH_TIMEOUT(!menuIsOpen(), 10000);
    }
    // The network rows GNOME draws: what lies between the header and Disconnect, and the end of
    // the list.
    QStringList drawnRows() const
    {
        QStringList rows = drawnLabels();
        const qsizetype end = rows.indexOf(QStringLiteral("---"));
        rows = rows.mid(0, end);
        rows.removeAll(Key::LiFiStates::k_On);
        rows.removeAll(Key::LiFiStates::k_Off);
        rows.removeAll(QStringLiteral("Disconnect"));
        return rows;
    }

    // Keys pressed on the shell's own keyboard, which reaches the window that has the focus:
    // pressed in order, released the other way round ("Alt_L", "s": Alt+S).
    bool keys(const QStringList &names) const
    {
        return shell
            .eval(QStringLiteral("({v: lifiKeys(...%1)})")
                      .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names))
                                                 .toJson(QJsonDocument::Compact))))
            .value_or(false)
            .toBool();
    }
    // A key a time, as a person types: a screen reader answers for each key before the program
    // takes the next.
    bool typeSlowly(const QString &text) const
    {
        for (const QChar c : text) {
            if (!keys({QString(c)}))
                return false;
            QTest::qWait(400);
        }
        return true;
    }
    bool dialogIsFocused() const
    {
        return shell.eval(QStringLiteral("({v: !!lifiDialog() && lifiDialog().has_focus()})"))
            .value_or(false)
            .toBool();
    }
    // Our password dialog, brought to the front as a click on it would: GNOME starts in its
    // overview, which keeps the keyboard while it shows.
    bool focusDialog() const
    {
        if (!QTest::qWaitFor(
                [this] {
                    return shell.eval(QStringLiteral("({v: !!lifiDialog()})"))
                        .value_or(false)
                        .toBool();
                },
                kWaitMs))
            return false;
        QTest::qWait(500);
        shell.eval(QStringLiteral("Main.overview.hide(); "
                                  "lifiDialog().activate(global.get_current_time()); ({v: true})"));
        return QTest::qWaitFor([this] { return dialogIsFocused(); }, 10000);
    }
    bool closeDialog() const
    {
        if (dialogIsFocused())
            keys({QStringLiteral("Escape")});
        return QTest::qWaitFor(
            [this] {
                return !shell.eval(QStringLiteral("({v: !!lifiDialog()})")).value_or(true).toBool();
            },
            10000);
    }

    QStringList spoken(qint64 from = 0) const { return reader.spoken(from); }
    qint64 orcaLogSize() const { return reader.logSize(); }
    // Orca writes its debug file through a buffer: a key it has little to say about (Shift)
    // pushes what it said before into the file.
    void nudgeOrca() const { keys({QStringLiteral("Shift_L")}); }
    bool waitForSpeech(const QString &words, qint64 from, int ms = kWaitMs) const
    {
        return reader.waitForSpeech(words, from, ms);
    }

private slots:
    void initTestCase()
    {
        const QString error = shell.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // GNOME's accessibility is on: the accessibility bus tells every program that starts.
        // (Its launcher reads that from settings of its own, in memory here.)
        const QString a11y = QStringLiteral("org.a11y.Bus");
        const QDBusMessage enabled = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(a11y, "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                           "Set")
                << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
                << QVariant::fromValue(QDBusVariant(true)),
            QDBus::Block, kWaitMs);
        QVERIFY2(enabled.type() == QDBusMessage::ReplyMessage, qPrintable(enabled.errorMessage()));

        sandbox.useScenario(kScenario);
        // The list waits until the gate opens: GNOME reads the menu before it is in, as it does
        // at login, when the panel is there first.
        m_gate = sandbox.path() + "/list-gate";
        sandbox.useTool(
            sandbox.writeScript("beamctl",
                                QStringLiteral("#!/bin/sh\n"
                                               "if [ \"$1\" = -l ]; then\n"
                                               "  while [ ! -e '%1' ]; do sleep 0.1; done\n"
                                               "fi\n"
                                               "exec '%2' \"$@\"\n")
                                    .arg(m_gate, TestSupport::simulatorPath())
                                    .toUtf8()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", sandbox.path());
        env.insert("WAYLAND_DISPLAY", shell.waylandSocket());
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.remove("DISPLAY");
        app = std::make_unique<AppRun>(env);
        QVERIFY(app->start());

        // The icon appears in the top bar.
        QTRY_VERIFY_WITH_TIMEOUT(shell.eval("({v: !!lifiIndicator() && lifiIndicator().visible})")
                                     .value_or(false)
                                     .toBool(),
                                 kWaitMs);
        const std::optional<QJsonValue> where = shell.eval(
            "({v: [lifiIndicator()._indicator.busName, lifiIndicator()._indicator.menuPath]})");
        QVERIFY(where);
        itemService = where->toArray().at(0).toString();
        menuPath = where->toArray().at(1).toString();
        QVERIFY2(!itemService.isEmpty() && !menuPath.isEmpty(), "the indicator names no menu");
    }

    void init()
    {
        if (menuIsOpen())
            close();
    }

    void cleanupTestCase()
    {
        reader.stop();
        app.reset();
        shell.stop();
    }

    // The first opening after start, as a new user meets it: the networks are there, and the
    // exported menu was complete before it.
    void theFirstOpeningListsTheNetworks()
    {
        // GNOME has read the menu (the header, the placeholder, Quit) and drawn its items.
        QTRY_VERIFY_WITH_TIMEOUT(drawnLabels().contains(QStringLiteral("Quit LiFi Menu")), kWaitMs);
        QVERIFY(exportedRows(itemService, menuPath).isEmpty());
        // Then the list comes, and the exported menu follows at once.
        QFile gate(m_gate);
        QVERIFY(gate.open(QIODevice::WriteOnly));
        gate.close();
        QTRY_COMPARE_WITH_TIMEOUT(exportedRows(itemService, menuPath).size(), 5, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(app->output().contains("ASSOCIATED"), kWaitMs);
        // The user looks at the top bar for a moment before the first click.
        QTest::qWait(1500);
        open();
        // GNOME fills its menu from what it has read already, at once.
        QTest::qWait(500);
        const QString picture = shell.screenshot("first-opening");
        QVERIFY(!picture.isEmpty());
        const QStringList labels = drawnLabels();
        qInfo("GNOME draws: %s", qPrintable(labels.join(" | ")));
        QCOMPARE(drawnRows(), exportedRows(itemService, menuPath));
        for (const QString &network : QStringList{"Hall", "_Under_score_net", "Lab", "Porch"})
            QVERIFY2(labels.contains(network), qPrintable(network + " is not in GNOME's menu"));
        // The name that cannot be joined: whole, as our rows show it, and greyed; the others
        // can be clicked.
        for (const Drawn &item : drawn()) {
            if (item.label == kBadShown || item.label == "Porch")
                QCOMPARE(item.sensitive, item.label == "Porch");
        }
        QVERIFY(labels.contains(kBadShown));
        // GNOME shows no tooltip: the item's title tells the state, and GNOME reads it out as
        // the icon's name.
        QCOMPARE(iconName(), Key::LiFiStates::k_On);
        QVERIFY(labels.contains(QStringLiteral("Disconnect")));
        QVERIFY(labels.contains(Key::LiFiStates::k_On));
        QVERIFY(!labels.contains(QStringLiteral("...")));
        const QImage shot(picture);
        QVERIFY(!shot.isNull());
        QCOMPARE(shot.size(), QSize(1280, 800));
        close();
    }

    // The list changes while the menu is closed: GNOME's next opening shows the exported order.
    void theOrderFollowsTheList()
    {
        const QStringList before = exportedRows(itemService, menuPath);
        sandbox.useScenario(kReordered);
        QTRY_VERIFY_WITH_TIMEOUT(exportedRows(itemService, menuPath).contains("Annex"), kWaitMs);
        const QStringList after = exportedRows(itemService, menuPath);
        QVERIFY2(after != before, "the list did not change");
        QTest::qWait(500);
        open();
        QTest::qWait(500);
        shell.screenshot("after-the-list-changed");
        qInfo("exported: %s; GNOME draws: %s", qPrintable(after.join(" | ")),
              qPrintable(drawnLabels().join(" | ")));
        QCOMPARE(drawnRows(), after);
        close();
    }

    // A click on an open network in GNOME's menu joins it.
    void aClickInGnomesMenuJoins()
    {
        sandbox.clearToolLog();
        open();
        QVERIFY(clickItem(QStringLiteral("Porch")));
        QTRY_VERIFY_WITH_TIMEOUT(sandbox.toolCommands().contains(QStringList({"-c", "Porch"})),
                                 kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!menuIsOpen(), 10000);
    }

    // That join is told in a notice, which GNOME shows under the program's name and with the
    // program's picture: sent as pixels, since a name alone finds nothing in a shell that has
    // not installed the program (it would show a broken picture).
    void gnomeShowsTheNoticeWithOurPicture()
    {
        const auto notices = [this] {
            return shell
                .eval(QStringLiteral(R"JS(
const GdkPixbuf = imports.gi.GdkPixbuf;
({v: Main.messageTray.getSources().flatMap(source => source.notifications.map(notice => {
    const picture = notice.gicon instanceof GdkPixbuf.Pixbuf ? notice.gicon : null;
    return {
        source: source.title,
        title: notice.title,
        icon: notice.gicon ? notice.gicon.constructor.name : '',
        size: picture ? [picture.get_width(), picture.get_height(), picture.get_rowstride(),
            picture.get_n_channels(), picture.get_has_alpha() ? 1 : 0] : [],
        pixels: picture ? GLib.base64_encode(picture.get_pixels()) : '',
    };
}))})
)JS"))
                .value_or(QJsonValue())
                .toArray();
        };
        QJsonObject told;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QJsonValue &notice : notices()) {
                    if (notice["title"].toString() == QLatin1String("Connected to Porch"))
                        told = notice.toObject();
                }
                return !told.isEmpty();
            }(),
            kWaitMs);
        shell.screenshot("notice");
        qInfo("GNOME shows the notice from \"%s\" with a %s", qPrintable(told["source"].toString()),
              qPrintable(told["icon"].toString()));
        QCOMPARE(told["source"].toString(), QStringLiteral("LiFi Menu"));
        const int side = DesktopNotifier::k_imageSide;
        QCOMPARE(told["size"].toArray(), (QJsonArray{side, side, side * 4, 4, 1}));
        // Pixel for pixel the picture the program draws for a link that is up.
        const QImage ours
            = Images::pixmapNamed(QStringLiteral("lifi-menu-signal-good"), QSize(side, side), 1.0)
                  .toImage()
                  .convertToFormat(QImage::Format_RGBA8888);
        const QByteArray shown = QByteArray::fromBase64(told["pixels"].toString().toLatin1());
        QCOMPARE(shown.size(), qsizetype(ours.sizeInBytes()));
        QVERIFY2(shown
                     == QByteArray(reinterpret_cast<const char *>(ours.constBits()),
                                   qsizetype(ours.sizeInBytes())),
                 "GNOME shows another picture than the program's");
    }

    // No adapter is not a link that is down: its own words in the menu and where GNOME reads
    // the icon's name (it shows no tooltip), and its own picture in the top bar.
    void noAdapterIsToldApart()
    {
        simulator({"--no-adapter", "on"});
        QTRY_COMPARE_WITH_TIMEOUT(iconName(), Key::LiFiStates::k_NoAdapter, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(drawnLabels().contains(Key::LiFiStates::k_NoAdapter), 10000);
        const QByteArray noAdapter = trayPicture();
        QVERIFY(!noAdapter.isEmpty());
        open();
        shell.screenshot("no-adapter");
        close();

        simulator({"--no-adapter", "off"});
        simulator({"-d"});
        QTRY_COMPARE_WITH_TIMEOUT(iconName(), Key::LiFiStates::k_Off, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(drawnLabels().contains(Key::LiFiStates::k_Off), 10000);
        const QByteArray linkDown = trayPicture();
        QVERIFY(!linkDown.isEmpty());
        QVERIFY2(linkDown != noAdapter, "no adapter and a link that is down look the same");
    }

    // Orca, started in the session while the program runs, hears the password dialog that a
    // click in GNOME's menu opens, and its fields.
    void aScreenReaderStartedLaterHearsTheDialog()
    {
        // Orca reads and sets the keyboard's layout through X, even in a Wayland session (where
        // GNOME gives it Xwayland): an X display of its own stands in for that, as the shell
        // here has none. What it hears and says comes through the accessibility bus.
        const QString xError = orcaDisplay.start();
        QVERIFY2(xError.isEmpty(), qPrintable(xError));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "XAUTHORITY"}) {
            if (orcaDisplay.environment().contains(name))
                env.insert(name, orcaDisplay.environment().value(name));
        }
        env.insert("WAYLAND_DISPLAY", shell.waylandSocket());
        const QString error = reader.start(env);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Lab, protected, is in range again; its password is not kept.
        sandbox.useScenario(kScenario);
        QTRY_VERIFY_WITH_TIMEOUT(exportedRows(itemService, menuPath).contains("Lab"), kWaitMs);
        QTest::qWait(500);
        const qint64 from = orcaLogSize();
        open();
        QVERIFY(clickItem(QStringLiteral("Lab")));
        QVERIFY2(focusDialog(), "no password dialog with the focus");
        shell.screenshot("password-dialog");
        // Its title and what it asks.
        QVERIFY2(waitForSpeech(QStringLiteral("Join LiFi network dialog"), from),
                 qPrintable(spoken(from).join('|')));
        QVERIFY2(waitForSpeech(QStringLiteral("requires a password"), from),
                 qPrintable(spoken(from).join('|')));
        // The fields, as the user tabs to the box below and back: GNOME makes the window active
        // only after it showed, with the focus already in the field, and Orca does not always
        // say the field then.
        const qint64 tabbing = orcaLogSize();
        QVERIFY(keys({QStringLiteral("Tab")}));
        QVERIFY2(waitForSpeech(QStringLiteral("Show the password check box"), tabbing),
                 qPrintable(spoken(tabbing).join('|')));
        const qint64 back = orcaLogSize();
        QVERIFY(keys({QStringLiteral("Shift_L"), QStringLiteral("Tab")}));
        QVERIFY2(waitForSpeech(QStringLiteral("Password password text"), back),
                 qPrintable(spoken(back).join('|')));
    }

    // Typed into the password field, a key at a time: Orca says bullets, never a character.
    // (Orca says each key typed elsewhere: a leaked one would be heard.)
    void noTypedCharacterIsSpoken()
    {
        QVERIFY2(reader.isRunning(), "Orca is not running");
        QVERIFY2(dialogIsFocused(), "the password dialog does not have the focus");
        const qint64 typing = orcaLogSize();
        QVERIFY(typeSlowly(kTyped));
        QVERIFY2(reader.countSaying(QStringLiteral("●"), typing) >= 1,
                 qPrintable(spoken(typing).join('|')));
        qInfo("Orca said, typing: %s", qPrintable(spoken(typing).join('|')));
        const QString said = ScreenReader::spokenSecret(spoken(typing), kTyped);
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QVERIFY2(closeDialog(), "the password dialog did not close");
    }
};

QTEST_MAIN(TestE2eGnome)
#include "test_e2e_gnome.moc"
