// A StatusNotifierItem tray, the kind KDE Plasma, GNOME's AppIndicator extension, Cinnamon and
// Wayland panels are: this suite is the tray's watcher and host on a session bus of its own
// (ctest starts it under dbus-run-session) and starts the real program on an X display without any
// XEmbed tray, then under weston. The program starts first, as at login, and must register one
// item that says it is a menu as soon as the watcher appears; its tooltip must follow the header,
// and the menu it exports over DBusMenu must carry everything the program's own rows show: the
// host draws it, a click there does what a row's button does, and it holds still while the host
// has it open. libdbusmenu's own reader reads it to the end, and calls of any size leave the
// program on the bus and quick. Only Activate (from hosts that ignore ItemIsMenu) opens the
// program's own menu, on X11, where the host says.
#include "desktop/DBusTypes.h"
#include "e2e/AppRun.h"
#include "e2e/ExportedMenu.h"
#include "e2e/StatusNotifierWatcher.h"
#include "e2e/XSession.h"
#include "support/TestSupport.h"
#include "ui/Texts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <optional>

namespace {
constexpr int kWaitMs = 30000;
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
// Open networks first: the launch join needs no keyring, and there is none on this bus. Two
// pairs share a signal band: "Lab" and "R&D_2" (one protected, one open), "Desk" and "Porch".
const QByteArray kScenario = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "Lab", "RSSI": "55", "Encrypt": "WPA2", "password": "lab-password"},
  {"SSID": "R&D_2", "RSSI": "55", "Encrypt": "NONE"},
  {"SSID": "Desk", "RSSI": "20", "Encrypt": "NONE"},
  {"SSID": "Porch", "RSSI": "30", "Encrypt": "NONE"}
])";
// Desk's signal crosses into the next band; nothing else changes.
const QByteArray kDeskStronger = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "Lab", "RSSI": "55", "Encrypt": "WPA2", "password": "lab-password"},
  {"SSID": "R&D_2", "RSSI": "55", "Encrypt": "NONE"},
  {"SSID": "Desk", "RSSI": "50", "Encrypt": "NONE"},
  {"SSID": "Porch", "RSSI": "30", "Encrypt": "NONE"}
])";
// And then a network arrives.
const QByteArray kAnnexArrives = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "Lab", "RSSI": "55", "Encrypt": "WPA2", "password": "lab-password"},
  {"SSID": "R&D_2", "RSSI": "55", "Encrypt": "NONE"},
  {"SSID": "Desk", "RSSI": "50", "Encrypt": "NONE"},
  {"SSID": "Porch", "RSSI": "30", "Encrypt": "NONE"},
  {"SSID": "Annex", "RSSI": "40", "Encrypt": "NONE"}
])";
// While a host has the menu open, Loft comes into range.
const QByteArray kLoftArrives = R"([
  {"SSID": "Hall", "RSSI": "80", "Encrypt": "NONE"},
  {"SSID": "Lab", "RSSI": "55", "Encrypt": "WPA2", "password": "lab-password"},
  {"SSID": "R&D_2", "RSSI": "55", "Encrypt": "NONE"},
  {"SSID": "Desk", "RSSI": "50", "Encrypt": "NONE"},
  {"SSID": "Loft", "RSSI": "45", "Encrypt": "NONE"},
  {"SSID": "Porch", "RSSI": "30", "Encrypt": "NONE"},
  {"SSID": "Annex", "RSSI": "40", "Encrypt": "NONE"}
])";
// The row labels as a host reads them: "&" is itself, "_" is written twice.
const QStringList kRowLabels{"Hall", "Lab", "R&D__2", "Desk", "Porch"};

// One item of the exported menu as the host receives it.
struct Item
{
    int id = -1;
    QVariantMap properties;

    QString label() const { return properties.value("label").toString(); }
    QString type() const { return properties.value("type", "standard").toString(); }
    bool visible() const { return properties.value("visible", true).toBool(); }
    bool enabled() const { return properties.value("enabled", true).toBool(); }
    QByteArray icon() const { return properties.value("icon-data").toByteArray(); }
    int toggleState() const { return properties.value("toggle-state", -1).toInt(); }
};

struct Layout
{
    bool valid = false;
    QString signature;
    uint revision = 0;
    QList<Item> items;

    std::optional<Item> labelled(const QString &label) const
    {
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const Item &i) { return i.label() == label; });
        return found != items.end() ? std::optional<Item>(*found) : std::nullopt;
    }
    QStringList rowLabels() const
    {
        QStringList labels;
        for (const Item &item : items) {
            if (item.properties.contains("accessible-desc") && item.visible())
                labels << item.label();
        }
        return labels;
    }
    QStringList checked() const
    {
        QStringList labels;
        for (const Item &item : items) {
            if (item.toggleState() == 1)
                labels << item.label();
        }
        return labels;
    }
};

// (ia{sv}av), read the way a host reads it; the children come wrapped in variants.
void readItem(const QDBusArgument &argument, Item &item, QList<Item> *children)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant wrapped;
        argument >> wrapped;
        Item child;
        readItem(qvariant_cast<QDBusArgument>(wrapped.variant()), child, nullptr);
        if (children)
            children->append(child);
    }
    argument.endArray();
    argument.endStructure();
}

// Item ids named by an ItemsPropertiesUpdated signal, and the revisions of LayoutUpdated.
class MenuSignals : public QObject
{
    Q_OBJECT
public:
    QList<int> updatedIds;
    QList<QVariantMap> updatedProperties;
    QList<uint> revisions;

public slots:
    void propertiesUpdated(const QDBusMessage &message)
    {
        const QDBusArgument updated = message.arguments().value(0).value<QDBusArgument>();
        updated.beginArray();
        while (!updated.atEnd()) {
            int id = -1;
            QVariantMap properties;
            updated.beginStructure();
            updated >> id >> properties;
            updated.endStructure();
            updatedIds << id;
            updatedProperties << properties;
        }
        updated.endArray();
    }
    void layoutUpdated(uint revision, int parent)
    {
        Q_UNUSED(parent);
        revisions << revision;
    }
};

QColor centreOf(const QByteArray &png)
{
    const QImage image = QImage::fromData(png, "PNG");
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// A headless weston with the protocol log on: what every client asks of it.
class Weston
{
public:
    ~Weston()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString start(const QString &runtimeDir)
    {
        const QString program = QStandardPaths::findExecutable("weston");
        if (program.isEmpty())
            return "weston is not installed";
        m_socket = QStringLiteral("lifi-e2e-%1").arg(QCoreApplication::applicationPid());
        m_log = QDir(runtimeDir).filePath("weston.log");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program,
                        {"--backend=headless-backend.so", "--socket=" + m_socket, "--idle-time=0",
                         "--logger-scopes=log,proto", "--log=" + m_log});
        if (!m_process.waitForStarted(10000))
            return "weston did not start";
        const QString socket = QDir(runtimeDir).filePath(m_socket);
        QDeadlineTimer deadline(kWaitMs);
        while (!QFile::exists(socket) && !deadline.hasExpired()
               && m_process.state() == QProcess::Running)
            QTest::qWait(100);
        return QFile::exists(socket) ? QString() : "weston made no socket";
    }

    QString socket() const { return m_socket; }
    // The clients that have made requests so far (weston's own panel and keyboard among them).
    QSet<QString> clients() const
    {
        QSet<QString> seen;
        static const QRegularExpression client(" client (0x[0-9a-f]+) rq ");
        for (const QString &line : requests())
            seen.insert(client.match(line).captured(1));
        return seen;
    }
    // The protocol requests clients made, one per line.
    QStringList requests() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.contains("[proto]") && line.contains(" rq "))
                lines << QString::fromUtf8(line);
        }
        return lines;
    }

private:
    QProcess m_process;
    QString m_socket;
    QString m_log;
};
} // namespace

class TestE2eStatusNotifier : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    XSession x;
    StatusNotifierWatcher watcher;
    std::unique_ptr<AppRun> app;
    MenuSignals menuSignals;
    // The menu as the host saw it on X11, before anything changed.
    Layout x11Menu;

    QString item() const { return watcher.registeredStatusNotifierItems().value(0); }

    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            StatusNotifierWatcher::serviceOf(item()), path, interface, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    }

    QVariant itemProperty(const QString &name) const
    {
        const QDBusReply<QDBusVariant> reply
            = call(StatusNotifierWatcher::pathOf(item()), "org.freedesktop.DBus.Properties", "Get",
                   {kItemInterface, name});
        return reply.isValid() ? reply.value().variant() : QVariant();
    }

    QString menuPath() const { return itemProperty("Menu").value<QDBusObjectPath>().path(); }

    // The title and text parts of the item's ToolTip property, a (icon name, icon pixmaps, title,
    // text) structure.
    QStringList tooltip() const
    {
        const QVariant value = itemProperty("ToolTip");
        if (!value.isValid())
            return {};
        return Exported::toolTip(value.value<QDBusArgument>());
    }

    Layout layout() const
    {
        Layout result;
        const QDBusMessage reply
            = call(menuPath(), kMenuInterface, "GetLayout", {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return result;
        result.valid = true;
        result.signature = reply.signature();
        result.revision = reply.arguments().at(0).toUInt();
        Item root;
        readItem(reply.arguments().at(1).value<QDBusArgument>(), root, &result.items);
        return result;
    }

    bool event(int id, const QString &what) const
    {
        const QDBusMessage reply
            = call(menuPath(), kMenuInterface, "Event",
                   {id, what, QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    bool clicked(int id) const { return event(id, QStringLiteral("clicked")); }

    // How many times the tool got this command since the log was cleared.
    qsizetype sent(const QStringList &command) const
    {
        return sandbox.toolCommands().count(command);
    }

    // The whole menu as it is once the launch join is done: header On, rows, Disconnect.
    bool waitForJoinedMenu(Layout *seen) const
    {
        QDeadlineTimer deadline(kWaitMs);
        do {
            *seen = layout();
            const std::optional<Item> header = seen->labelled(Key::LiFiStates::k_On);
            const std::optional<Item> disconnect = seen->labelled("Disconnect");
            if (header && disconnect && disconnect->visible() && seen->rowLabels() == kRowLabels
                && seen->checked() == QStringList{"Hall"})
                return true;
            QTest::qWait(200);
        } while (!deadline.hasExpired());
        return false;
    }

    void hostCallsOpenNothing(const QString &method, const std::function<bool()> &nothingOpen)
    {
        const QDBusMessage reply
            = call(StatusNotifierWatcher::pathOf(item()), kItemInterface, method, {600, 6});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        // A menu of the program's own would be there within a few event-loop turns.
        QTest::qWait(1500);
        QVERIFY2(nothingOpen(), qPrintable(method + " opened a window of the program's own"));
        QVERIFY(app->isRunning());
    }

    void quit()
    {
        const std::optional<Item> quitItem = layout().labelled("Quit LiFi Menu");
        QVERIFY(quitItem);
        QVERIFY(clicked(quitItem->id));
        QVERIFY2(app->waitForExit(kWaitMs), "Quit did not end the program");
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        const QString error = x.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!x.hasTrayHost());

        // The program first, as at login when the panel is late: it starts without a tray.
        sandbox.useScenario(kScenario);
        QProcessEnvironment env = x.environment();
        env.insert("XDG_RUNTIME_DIR", sandbox.path());
        // AddressSanitizer keeps freed memory aside for a while (its quarantine), which would
        // count as growth in the resident size measured below.
        if (env.contains("ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=0");
        app = std::make_unique<AppRun>(env);
        QVERIFY(app->start());
        QTRY_VERIFY_WITH_TIMEOUT(app->output().contains("ASSOCIATED"), kWaitMs);
    }

    void cleanupTestCase() { app.reset(); }

    void registersOneItemThatIsAMenu()
    {
        // The panel comes: the item is offered to it at once.
        QElapsedTimer since;
        since.start();
        QVERIFY2(watcher.registerOnSessionBus(),
                 "cannot own org.kde.StatusNotifierWatcher: run the suite under dbus-run-session, "
                 "as ctest does");
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);
        const qint64 late = since.elapsed();
        qInfo("item %s, %lld ms after the watcher appeared", qPrintable(item()), late);
        QVERIFY2(late <= 1000, "the item came more than a second after the watcher");
        // The launch join makes the link; the tooltip says so, as the header does, and names the
        // network.
        QTRY_COMPARE_WITH_TIMEOUT(tooltip(), QStringList({Key::LiFiStates::k_On, "Hall"}), kWaitMs);
        // Qt's own tray icon would be a second item.
        QCOMPARE(watcher.registeredStatusNotifierItems().size(), 1);
        // Hosts open the menu on a left click.
        QCOMPARE(itemProperty("ItemIsMenu"), QVariant(true));
        QVERIFY(menuPath().startsWith('/'));
        QVERIFY(menuPath() != "/NO_DBUSMENU");
        QCOMPARE(itemProperty("Status").toString(), QStringLiteral("Active"));
        QVERIFY(itemProperty("IconPixmap").isValid());
    }

    void exportsTheWholeMenu()
    {
        Layout menu;
        QVERIFY2(waitForJoinedMenu(&menu), "the exported menu never showed the joined state");
        QCOMPARE(menu.signature, QStringLiteral("u(ia{sv}av)"));
        QCOMPARE(
            call(menuPath(), "org.freedesktop.DBus.Properties", "Get", {kMenuInterface, "Version"})
                .arguments()
                .value(0)
                .value<QDBusVariant>()
                .variant(),
            QVariant(3u));

        // Top to bottom: header, Disconnect, the rows, separator, Quit; the placeholder "...",
        // hidden, is not there at all.
        QStringList order;
        for (const Item &i : std::as_const(menu.items))
            order << (i.type() == "separator" ? QStringLiteral("---") : i.label());
        QCOMPARE(order,
                 QStringList({Key::LiFiStates::k_On, "Disconnect"}) + kRowLabels
                     + QStringList({"---", "Quit LiFi Menu"}));

        // The header is drawn in full colour (an enabled item), its dot included; it does
        // nothing when clicked.
        const Item header = menu.items.at(0);
        QVERIFY(header.enabled());
        QVERIFY(header.visible());
        const QColor dot = centreOf(header.icon());
        QVERIFY2(dot.isValid() && dot.green() > 150 && dot.red() < 120,
                 qPrintable("the header's dot is not green: " + dot.name()));
        QVERIFY(menu.items.at(1).visible() && menu.items.at(1).enabled());
        QVERIFY(menu.items.last().visible() && menu.items.last().enabled());

        for (const QString &label : kRowLabels) {
            const Item row = *menu.labelled(label);
            // One check mark, on the chosen row; no box on the others.
            QCOMPARE(row.properties.value("toggle-type").toString(),
                     label == "Hall" ? QStringLiteral("checkmark") : QString());
            QCOMPARE(row.toggleState(), label == "Hall" ? 1 : -1);
            QVERIFY2(row.enabled() && row.visible(), qPrintable(label));
            QVERIFY2(!QImage::fromData(row.icon(), "PNG").isNull(), qPrintable(label));
            // Hosts read the description in place of the label: it names the network, and
            // says "connected" of the one the link is up on.
            const QString name = QString(label).replace("__", "_");
            const QString description = row.properties.value("accessible-desc").toString();
            const QString expected = name
                + (label == "Lab" ? ", protected network, signal " : ", open network, signal ");
            QVERIFY2(description.startsWith(expected), qPrintable(label + ": " + description));
            QCOMPARE(description.endsWith(", connected"), label == "Hall");
        }
        x11Menu = menu;

        sandbox.clearToolLog();
        QVERIFY(clicked(header.id));
        QTest::qWait(2500);
        QCOMPARE(sent({"-d"}), 0);
    }

    // libdbusmenu's own client (what GTK hosts use) reads the whole menu, root item included.
    void libdbusmenuReadsTheMenuToTheEnd()
    {
        const QString dumper = "/usr/libexec/dbusmenu-dumper";
        if (!QFile::exists(dumper))
            QSKIP("dbusmenu-dumper is not installed (./dev test installs libdbusmenu-tools)");
        QProcess run;
        run.setProcessEnvironment(x.environment());
        run.start(dumper,
                  {"--dbus-name=" + StatusNotifierWatcher::serviceOf(item()),
                   "--dbus-object=" + menuPath()});
        QVERIFY(run.waitForStarted(kWaitMs));
        if (!run.waitForFinished(kWaitMs)) {
            run.kill();
            run.waitForFinished();
            QFAIL(qPrintable("dbusmenu-dumper never finished: " + run.readAllStandardError()));
        }
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 qPrintable(run.readAllStandardError()));
        for (const QString &label : kRowLabels + QStringList{"Disconnect", "Quit LiFi Menu"})
            QVERIFY2(out.contains("'" + label + "'"), qPrintable(label + " not in:\n" + out));
    }

    // Calls of any size: ids taken once each, an event group cut and acted on once per item.
    // The program stays on the bus, answers at once after each, and its memory stays flat.
    void oversizedCallsAreBounded()
    {
        DBusTypes::registerAll();
        const Layout menu = layout();
        const int header = menu.labelled(Key::LiFiStates::k_On)->id;
        const QList<int> ids(100000, menu.labelled("Hall")->id);
        const QList<DBusTypes::MenuEvent> events(
            100000, DBusTypes::MenuEvent{header, "clicked", QDBusVariant(QVariant(0)), 0});
        const auto rss = [this] {
            QFile status(QStringLiteral("/proc/%1/status").arg(app->processId()));
            if (!status.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
            return qint64(-1);
        };
        const auto quickRead = [this] {
            QElapsedTimer timer;
            timer.start();
            const QDBusMessage reply = call(menuPath(), "org.freedesktop.DBus.Properties", "Get",
                                            {kMenuInterface, "Version"});
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
            // At once: not after the oversized call's work (seconds), whatever a busy machine
            // adds to a sanitized build's answer.
            QVERIFY2(timer.elapsed() <= 500,
                     qPrintable(QString("a property read took %1 ms").arg(timer.elapsed())));
        };
        qint64 before = -1;
        for (int round = 0; round < 4; ++round) {
            const QDBusMessage properties = call(menuPath(), kMenuInterface, "GetGroupProperties",
                                                 {QVariant::fromValue(ids), QStringList{"label"}});
            QVERIFY2(properties.type() == QDBusMessage::ReplyMessage,
                     qPrintable(properties.errorMessage()));
            QList<DBusTypes::MenuItem> items;
            properties.arguments().value(0).value<QDBusArgument>() >> items;
            QCOMPARE(items.size(), 1);
            QCOMPARE(items.value(0).properties, (QVariantMap{{"label", "Hall"}}));
            quickRead();

            const QDBusMessage group
                = call(menuPath(), kMenuInterface, "EventGroup", {QVariant::fromValue(events)});
            QVERIFY2(group.type() == QDBusMessage::ReplyMessage, qPrintable(group.errorMessage()));
            quickRead();
            if (QTest::currentTestFailed())
                return;
            // The first round fills what is kept for good (caches, the bus's buffers).
            if (round == 0)
                before = rss();
        }
        const qint64 after = rss();
        qInfo("resident size %lld KiB, then %lld KiB after three more rounds", before, after);
        QVERIFY(before > 0);
        QVERIFY2(after - before < 4096, "memory grew with the calls");
        QVERIFY(app->isRunning());
        QCOMPARE(watcher.registeredStatusNotifierItems().size(), 1);
    }

    // The row's picture is its band with a padlock on a protected network, nothing else.
    void rowIconsTellBandAndPadlock_data()
    {
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("same");
        QTest::newRow("same band, both open") << "Desk"
                                              << "Porch" << true;
        QTest::newRow("same band, one protected") << "Lab"
                                                  << "R&D__2" << false;
        QTest::newRow("other band, both open") << "Hall"
                                               << "Desk" << false;
        QTest::newRow("other band, other protection") << "Hall"
                                                      << "Lab" << false;
    }

    void rowIconsTellBandAndPadlock()
    {
        QFETCH(QString, one);
        QFETCH(QString, other);
        QFETCH(bool, same);
        QVERIFY(x11Menu.valid);
        QCOMPARE(x11Menu.labelled(one)->icon() == x11Menu.labelled(other)->icon(), same);
    }

    void aStrengthChangesOneItemInPlace()
    {
        const QString path = menuPath();
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString service = StatusNotifierWatcher::serviceOf(item());
        QVERIFY(bus.connect(service, path, kMenuInterface, "ItemsPropertiesUpdated", &menuSignals,
                            SLOT(propertiesUpdated(QDBusMessage))));
        QVERIFY(bus.connect(service, path, kMenuInterface, "LayoutUpdated", &menuSignals,
                            SLOT(layoutUpdated(uint, int))));
        const Layout before = layout();
        const int desk = before.labelled("Desk")->id;
        menuSignals.updatedIds.clear();

        sandbox.useScenario(kDeskStronger);
        QTRY_VERIFY_WITH_TIMEOUT(menuSignals.updatedIds.contains(desk), kWaitMs);
        // Two more ticks: still that item alone, and no new layout.
        QTest::qWait(4500);
        QCOMPARE(menuSignals.updatedIds, QList<int>{desk});
        QVERIFY(menuSignals.updatedProperties.value(0).contains("icon-data"));
        QCOMPARE(menuSignals.revisions, QList<uint>{});

        const Layout after = layout();
        QCOMPARE(after.revision, before.revision);
        QCOMPARE(after.labelled("Desk")->id, desk);
        // Desk is in R&D_2's band now: the same picture.
        QCOMPARE(after.labelled("Desk")->icon(), after.labelled("R&D__2")->icon());
        QVERIFY(after.labelled("Desk")->icon() != before.labelled("Desk")->icon());
        QCOMPARE(after.labelled("Hall")->icon(), before.labelled("Hall")->icon());
    }

    void aNetworkThatArrivesChangesTheLayout()
    {
        const Layout before = layout();
        menuSignals.revisions.clear();
        sandbox.useScenario(kAnnexArrives);
        QTRY_VERIFY_WITH_TIMEOUT(!menuSignals.revisions.isEmpty(), kWaitMs);
        QVERIFY(menuSignals.revisions.last() > before.revision);
        const Layout after = layout();
        QCOMPARE(after.revision, menuSignals.revisions.last());
        QCOMPARE(after.rowLabels(), kRowLabels + QStringList{"Annex"});
        // The items that stayed keep their ids.
        for (const QString &label : kRowLabels)
            QCOMPARE(after.labelled(label)->id, before.labelled(label)->id);
    }

    // A host's menu holds still while it is open: a network that arrives and Disconnect that
    // goes wait for "closed"; a change in place does not.
    void anOpenHostMenuHoldsStill()
    {
        const Layout before = layout();
        QVERIFY(before.labelled("Disconnect"));
        menuSignals.revisions.clear();
        QVERIFY(event(0, "opened"));
        sandbox.clearToolLog();
        sandbox.useScenario(kLoftArrives);
        QVERIFY(clicked(before.labelled("Disconnect")->id));
        // The link is down, and two polls have listed Loft since.
        QTRY_VERIFY_WITH_TIMEOUT(sent({"-d"}) == 1 && sent({"-l"}) >= 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(layout().labelled(Key::LiFiStates::k_Off).has_value(), kWaitMs);
        const Layout held = layout();
        QCOMPARE(held.revision, before.revision);
        QCOMPARE(menuSignals.revisions, QList<uint>{});
        QVERIFY(held.labelled("Disconnect"));
        QCOMPARE(held.rowLabels(), before.rowLabels());

        QVERIFY(event(0, "closed"));
        QTRY_VERIFY_WITH_TIMEOUT(!menuSignals.revisions.isEmpty(), kWaitMs);
        const Layout after = layout();
        QVERIFY(after.revision > before.revision);
        QVERIFY(!after.labelled("Disconnect"));
        QVERIFY(after.rowLabels().contains("Loft"));
        QCOMPARE(after.labelled("Hall")->id, before.labelled("Hall")->id);
    }

    void aClickOnARowJoinsIt()
    {
        const std::optional<Item> desk = layout().labelled("Desk");
        QVERIFY(desk);
        sandbox.clearToolLog();
        QVERIFY(clicked(desk->id));
        // What the row's button does: drop the link, then join the network.
        const QList<QStringList> expected{{"-d"}, {"-c", "Desk"}};
        const auto joinSent = [&] {
            const QList<QStringList> commands = sandbox.toolCommands();
            return std::search(commands.begin(), commands.end(), expected.begin(), expected.end())
                != commands.end();
        };
        QTRY_VERIFY_WITH_TIMEOUT(joinSent(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(layout().checked(), QStringList{"Desk"}, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(layout().labelled(Key::LiFiStates::k_On).has_value(), kWaitMs);
        // No notification service on this bus: the item tells the join itself, and asks for
        // attention, until the menu is next opened.
        QTRY_COMPARE_WITH_TIMEOUT(
            tooltip(), QStringList({"Connected to Desk", "The LiFi link is up."}), kWaitMs);
        QCOMPARE(itemProperty("Status").toString(), QStringLiteral("NeedsAttention"));
        QVERIFY(event(0, "opened"));
        QTRY_COMPARE_WITH_TIMEOUT(tooltip(), QStringList({Key::LiFiStates::k_On, "Desk"}), kWaitMs);
        QCOMPARE(itemProperty("Status").toString(), QStringLiteral("Active"));
        QVERIFY(event(0, "closed"));
    }

    void hostCallsOpenNoWindow_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("ContextMenu") << "ContextMenu";
        QTest::newRow("SecondaryActivate") << "SecondaryActivate";
    }

    void hostCallsOpenNoWindow()
    {
        QFETCH(QString, method);
        QVERIFY(x.moveTo(QPoint(600, 6)));
        hostCallsOpenNothing(method, [this] {
            const QList<XSession::Window> shown = x.windows("lifi-menu");
            if (!shown.isEmpty())
                qWarning("the display holds:\n%s", qPrintable(x.tree()));
            return shown.isEmpty();
        });
    }

    // LXQt's left click: Activate, at the icon's place on a panel along the top. On X11 the
    // program's own menu opens there (the pointer, away from any panel, says nothing: the
    // item was activated from the keyboard).
    void activateOpensTheOwnMenuWhereTheHostSays()
    {
        QVERIFY(x.moveTo(QPoint(500, 400)));
        const QDBusMessage reply
            = call(StatusNotifierWatcher::pathOf(item()), kItemInterface, "Activate", {300, 20});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QList<XSession::Window> shown;
        QTRY_VERIFY_WITH_TIMEOUT(!(shown = x.windows("lifi-menu")).isEmpty(), kWaitMs);
        QCOMPARE(shown.last().geometry.topLeft(), QPoint(300, 20));
        QVERIFY(x.key("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(x.windows("lifi-menu").isEmpty(), kWaitMs);
    }

    // The panel quits while an XEmbed tray is there: Qt's icon stands in. It comes back: the
    // item is offered again and Qt's icon leaves. One icon at a time, and the same with an
    // XEmbed tray that comes after the panel has gone.
    void followsThePanelsAsTheyComeAndGo()
    {
        const QString error = x.startTray();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const auto embedded = [this] {
            const QList<XSession::Window> shown = x.windows("lifi-menu");
            return std::any_of(shown.begin(), shown.end(),
                               [](const XSession::Window &w) { return !w.topLevel; });
        };
        QTest::qWait(1000);
        QVERIFY(!embedded());

        watcher.unregisterFromSessionBus();
        QTRY_VERIFY_WITH_TIMEOUT(embedded(), kWaitMs);

        QVERIFY(watcher.registerOnSessionBus());
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!embedded(), kWaitMs);
        QCOMPARE(watcher.registeredStatusNotifierItems().size(), 1);

        // The panel quits with no other tray there: the item waits. An X11 tray that comes
        // then takes the icon, until the panel is back.
        x.stopTray();
        watcher.unregisterFromSessionBus();
        QTest::qWait(1000);
        QVERIFY(!embedded());
        QVERIFY2(x.startTray().isEmpty(), "trayer did not start again");
        QTRY_VERIFY_WITH_TIMEOUT(embedded(), kWaitMs);
        QVERIFY(watcher.registerOnSessionBus());
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!embedded(), kWaitMs);
        x.stopTray();
        QVERIFY(layout().valid);
    }

    // The exported menu's last item, Quit, ends the program.
    void quitFromTheMenu() { quit(); }

    // Under Wayland the program opens no surface of its own for the menu: weston's protocol log
    // shows every toplevel and popup any client asks for. The host gets the same menu as on X11.
    void onWaylandTheHostDrawsTheSameMenu()
    {
        QTRY_VERIFY_WITH_TIMEOUT(watcher.registeredStatusNotifierItems().isEmpty(), kWaitMs);
        QVERIFY(x11Menu.valid);
        Weston weston;
        const QString error = weston.start(sandbox.path());
        if (error == "weston is not installed")
            QSKIP("weston is not installed (./dev test installs it)");
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Weston's own clients first, so that the program's is the one that comes after them.
        QTRY_VERIFY_WITH_TIMEOUT(weston.requests().join('\n').contains("weston_desktop_shell"),
                                 kWaitMs);
        QTest::qWait(1000);
        const QSet<QString> westonClients = weston.clients();

        sandbox.useScenario(kScenario);
        QProcessEnvironment env = x.environment();
        env.remove("DISPLAY");
        env.insert("XDG_RUNTIME_DIR", sandbox.path());
        env.insert("WAYLAND_DISPLAY", weston.socket());
        env.insert("QT_QPA_PLATFORM", "wayland");
        app = std::make_unique<AppRun>(env);
        QVERIFY(app->start());
        QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWaitMs);
        QCOMPARE(watcher.registeredStatusNotifierItems().size(), 1);
        QCOMPARE(itemProperty("ItemIsMenu"), QVariant(true));
        // Qt's tray icon, of no use there, is left alone: no warning about it at start.
        QVERIFY2(!app->errors().contains("systemTrayWindowChanged"), app->errors().constData());

        Layout menu;
        QVERIFY2(waitForJoinedMenu(&menu), "the exported menu never showed the joined state");
        QCOMPARE(menu.items.size(), x11Menu.items.size());
        for (qsizetype i = 0; i < menu.items.size(); ++i)
            QCOMPARE(menu.items.at(i).properties, x11Menu.items.at(i).properties);

        // The program is one of weston's clients: the log shows what it asks for.
        QVERIFY(!(weston.clients() - westonClients).isEmpty());
        // There is no place for a menu of its own there: Activate opens nothing either.
        for (const QString method : {"Activate", "ContextMenu", "SecondaryActivate"}) {
            hostCallsOpenNothing(method, [&weston] {
                const QStringList surfaces = weston.requests().filter(
                    QRegularExpression("get_toplevel|get_popup|wl_shell"));
                for (const QString &line : surfaces)
                    qWarning("%s", qPrintable(line));
                return surfaces.isEmpty();
            });
            if (QTest::currentTestFailed())
                return;
        }
        quit();
    }

    // A program whose session bus goes away can no longer be seen nor quit from its menu: it
    // says so and ends as Quit ends it.
    void aLostSessionBusEndsTheProgram()
    {
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"),
                  {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY(bus.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), kWaitMs);
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        sandbox.useScenario(kScenario);
        QProcessEnvironment env = x.environment();
        env.insert("XDG_RUNTIME_DIR", sandbox.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        app = std::make_unique<AppRun>(env);
        QVERIFY(app->start());
        QTRY_VERIFY_WITH_TIMEOUT(app->output().contains("ASSOCIATED"), kWaitMs);
        bus.kill();
        QVERIFY(bus.waitForFinished(kWaitMs));
        QVERIFY2(app->waitForExit(kWaitMs), "the program went on without its session bus");
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
        QVERIFY(app->errors().contains("session bus"));
    }
};

QTEST_GUILESS_MAIN(TestE2eStatusNotifier)
#include "test_e2e_statusnotifier.moc"
