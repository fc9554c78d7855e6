/*
 * Runs a private X server and talks to it over one xcb connection. start launches Xvfb, learns its
 * display number from the server's output and connects, retrying until the server answers; the
 * queries here use that connection and root, so start must succeed first. startTray adds trayer
 * and waits for it to own the tray selection. Windows are read by walking the tree from the root,
 * while input, the tree dump and screenshots go through X client programs that runTool starts in
 * environment().
 */
#include "e2e/XSession.h"

#include <QDeadlineTimer>
#include <QTest>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {
constexpr int kStartMs = 30000;
constexpr int kToolMs = 30000;

// Owns an xcb reply and frees it when the scope ends; a failed request gives a null reply, which
// operator bool reports.
template <class Reply> struct Freed
{
    Reply *reply;
    ~Freed() { std::free(reply); }
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply; }
};
} // namespace

XSession::XSession() = default;

// The connection closes before the server stops, and the tray stops before the server whose
// display it uses.
XSession::~XSession()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    stop(m_tray);
    stop(m_server);
}

void XSession::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString XSession::start(QSize size)
{
    // The server picks a free display itself and writes its number on standard output.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // -displayfd 1 makes Xvfb pick a free display and write its number to its standard output,
    // read below. The screen spec reads WxHx24, such as 1024x768x24, and -nolisten tcp keeps it
    // off the network.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_server.waitForStarted(kStartMs))
        return QStringLiteral("Xvfb did not start: ") + m_server.errorString();
    // One 30-second budget covers both reading the number and connecting.
    QDeadlineTimer deadline(kStartMs);
    QByteArray number;
    // Reads until a whole line arrives, giving up early if Xvfb exits; output "7\n" becomes
    // display ":7".
    while (!number.contains('\n') && !deadline.hasExpired()
           && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(200);
        number += m_server.readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return QStringLiteral("Xvfb gave no display number");
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    while (!deadline.hasExpired()) {
        int screen = 0;
        // xcb_connect returns a connection object even on failure, so a failed one is disconnected
        // before the retry 100 ms later.
        m_connection = xcb_connect(qPrintable(m_display), &screen);
        if (!xcb_connection_has_error(m_connection))
            break;
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        QTest::qWait(100);
    }
    if (!m_connection)
        return QStringLiteral("cannot connect to Xvfb on ") + m_display;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    return QString();
}

QString XSession::startTray()
{
    m_tray.setProcessEnvironment(environment());
    m_tray.setStandardOutputFile(QProcess::nullDevice());
    m_tray.setStandardErrorFile(QProcess::nullDevice());
    m_tray.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                  QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--tint"),
                  QStringLiteral("0x303030"), QStringLiteral("--transparent"),
                  QStringLiteral("true"), QStringLiteral("--alpha"), QStringLiteral("0")});
    if (!m_tray.waitForStarted(kStartMs))
        return QStringLiteral("trayer did not start: ") + m_tray.errorString();
    QDeadlineTimer deadline(kStartMs);
    // Stops waiting early if trayer exits.
    while (!hasTrayHost() && !deadline.hasExpired() && m_tray.state() == QProcess::Running)
        QTest::qWait(100);
    return hasTrayHost() ? QString() : QStringLiteral("trayer did not take the tray selection");
}

void XSession::stopTray()
{
    stop(m_tray);
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Whatever desktop the test itself runs in must not change what the program does here.
    for (const char *name :
         {"WAYLAND_DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
          "DESKTOP_SESSION", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR",
          "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI"})
        env.remove(QLatin1String(name));
    // The suites look for windows and texts by their English words, whatever the test's language.
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

quint32 XSession::atom(const char *name) const
{
    // only_if_exists is 0, so a name the server lacks is created; 0 comes back only when the
    // request fails.
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name),
        nullptr)};
    return reply ? reply->atom : 0;
}

QString XSession::atomName(quint32 atom) const
{
    Freed<xcb_get_atom_name_reply_t> reply{
        xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr)};
    if (!reply)
        return QString();
    return QString::fromLatin1(xcb_get_atom_name_name(reply.reply),
                               xcb_get_atom_name_name_length(reply.reply));
}

QByteArray XSession::property(quint32 window, quint32 name) const
{
    // Reads at most 4096 32-bit units of any type; an absent property gives an empty array.
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr)};
    if (!reply)
        return QByteArray();
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.reply)),
                      xcb_get_property_value_length(reply.reply));
}

void XSession::collect(quint32 window, bool topLevel, const QString &wmClass,
                       QList<Window> *found) const
{
    Freed<xcb_get_window_attributes_reply_t> attributes{xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr)};
    // A window that is not viewable is skipped along with all its descendants, since this returns
    // before the child walk.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return;

    // WM_CLASS holds the instance and the class, each ended by a zero byte.
    const QList<QByteArray> classes = property(window, XCB_ATOM_WM_CLASS).split('\0');
    // "inst\0Cls\0" splits into inst, Cls and an empty part; value(1) is empty when the property
    // is missing.
    const QString className = QString::fromLatin1(classes.value(1));
    if (wmClass.isEmpty() || className == wmClass) {
        Window w;
        w.id = window;
        w.wmClass = className;
        w.topLevel = topLevel;
        w.overrideRedirect = attributes->override_redirect;
        // _NET_WM_NAME comes first; the WM_NAME fallback is decoded as UTF-8 too.
        QByteArray name = property(window, atom("_NET_WM_NAME"));
        if (name.isEmpty())
            name = property(window, XCB_ATOM_WM_NAME);
        w.name = QString::fromUtf8(name);
        const QByteArray types = property(window, atom("_NET_WM_WINDOW_TYPE"));
        // The type property is a list of 32-bit atoms; trailing bytes short of four are ignored.
        for (qsizetype i = 0; i + 4 <= types.size(); i += 4) {
            quint32 type = 0;
            std::memcpy(&type, types.constData() + i, 4);
            w.types << atomName(type);
        }
        Freed<xcb_get_geometry_reply_t> geometry{
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr)};
        // Translating the window's own 0,0 to the root gives its screen position even when nested;
        // if either reply fails, the geometry stays a null rectangle.
        Freed<xcb_translate_coordinates_reply_t> origin{xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr)};
        if (geometry && origin)
            w.geometry = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        found->append(w);
    }

    Freed<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr)};
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree.reply);
    for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i)
        collect(children[i], false, wmClass, found);
}

QList<XSession::Window> XSession::windows(const QString &wmClass) const
{
    QList<Window> found;
    if (!m_connection)
        return found;
    // The root lists its children bottom to top.
    Freed<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr)};
    if (!tree)
        return found;
    const xcb_window_t *children = xcb_query_tree_children(tree.reply);
    for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i) {
        QList<Window> below;
        // Each top-level window comes before its matching descendants, and descendants are never
        // top-level.
        collect(children[i], true, wmClass, &below);
        found += below;
    }
    return found;
}

bool XSession::isOnTop(quint32 window) const
{
    const QList<Window> all = windows();
    bool seen = false;
    QRect area;
    // Only top-level windows count, and those listed after the target lie above it. A target at
    // 0,0 100x100 with a later window at 50,50 10x10 gives false. A target that is not a viewable
    // top-level is never seen, so the result is false.
    for (const Window &w : all) {
        if (!w.topLevel)
            continue;
        if (w.id == window) {
            seen = true;
            area = w.geometry;
        } else if (seen && w.geometry.intersects(area)) {
            return false;
        }
    }
    return seen;
}

bool XSession::hasTrayHost() const
{
    if (!m_connection)
        return false;
    Freed<xcb_get_selection_owner_reply_t> reply{xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, atom("_NET_SYSTEM_TRAY_S0")), nullptr)};
    return reply && reply->owner != XCB_NONE;
}

QString XSession::tree() const
{
    QByteArray out;
    // The output is returned whether or not xwininfo succeeded.
    runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, &out);
    return QString::fromLocal8Bit(out);
}

bool XSession::moveTo(QPoint at) const
{
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

bool XSession::click(QPoint at) const
{
    // As a hand does: reach the place, then press; the toolkit sees the pointer arrive first.
    if (!moveTo(at))
        return false;
    QTest::qWait(250);
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
}

bool XSession::press(QPoint at) const
{
    if (!moveTo(at))
        return false;
    QTest::qWait(250);
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
}

bool XSession::release() const
{
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
}

bool XSession::wheel(int steps) const
{
    // Buttons 4 and 5 are the wheel's two ways.
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("click"), QStringLiteral("--repeat"),
                    QString::number(std::abs(steps)), QStringLiteral("--delay"),
                    QStringLiteral("80"), steps > 0 ? QStringLiteral("5") : QStringLiteral("4")});
}

bool XSession::type(const QString &text) const
{
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text});
}

bool XSession::key(const QString &keys) const
{
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

bool XSession::closeWindow(quint32 window) const
{
    if (!m_connection)
        return false;
    // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent with an empty event mask so
    // the server hands it to the client that created the window. True means only that the request
    // was flushed, not that the window closed.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    return xcb_flush(m_connection) > 0;
}

QImage XSession::screenshot(const QString &path) const
{
    // ImageMagick's import writes the root window to path, which is then loaded; a failed run or
    // an unreadable file gives a null image.
    if (!runTool(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), path}))
        return QImage();
    return QImage(path);
}

bool XSession::runTool(const QString &program, const QStringList &arguments, QByteArray *out) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    // The tool's errors go to the test's own error output, and only standard output is kept.
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(program, arguments);
    // A tool still running after 30 seconds is killed and counts as failed; success needs a normal
    // exit with code 0.
    if (!tool.waitForFinished(kToolMs)) {
        tool.kill();
        tool.waitForFinished(5000);
        return false;
    }
    if (out)
        *out = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}
