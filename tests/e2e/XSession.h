#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

struct xcb_connection_t;

// A private X display (Xvfb) with, on demand, an XEmbed tray host (trayer): the program runs on
// it as on a desktop, and the test looks at its windows and acts on them the way a person would,
// with the pointer, the keyboard and a window's close control. Everything it starts, it stops.
class XSession
{
public:
    struct Window
    {
        quint32 id = 0;
        QString name;
        QString wmClass;
        // The names of its _NET_WM_WINDOW_TYPE atoms (_NET_WM_WINDOW_TYPE_POPUP_MENU...).
        QStringList types;
        // In root coordinates.
        QRect geometry;
        // A child of the root window; an icon embedded in the tray is not.
        bool topLevel = false;
        // Placed by its program, past any window manager: popup menus and tooltips.
        bool overrideRedirect = false;

        bool hasType(const char *type) const { return types.contains(QLatin1String(type)); }
    };

    XSession();
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Each returns an empty text on success, else what went wrong.
    QString start(QSize size = QSize(1024, 768));
    QString startTray();
    void stopTray();

    QString display() const { return m_display; }
    // For a program shown on this display: the current environment, this DISPLAY, the xcb
    // platform, and no hint of another desktop.
    QProcessEnvironment environment() const;

    // The viewable windows of a class (all when empty), bottom to top in stacking order.
    QList<Window> windows(const QString &wmClass = QString()) const;
    // Whether no viewable top-level window above it overlaps it.
    bool isOnTop(quint32 window) const;
    // Whether some client holds the system tray selection of screen 0.
    bool hasTrayHost() const;
    // `xwininfo -root -tree`, for the log.
    QString tree() const;

    bool moveTo(QPoint at) const;
    bool click(QPoint at) const;
    // The first button held down at a place, and let go (wherever the pointer is then).
    bool press(QPoint at) const;
    bool release() const;
    // Turns the wheel by steps: down when positive.
    bool wheel(int steps) const;
    bool type(const QString &text) const;
    bool key(const QString &keys) const;
    // What a window manager sends when the user clicks a window's close button.
    bool closeWindow(quint32 window) const;
    // The whole screen, also written to path.
    QImage screenshot(const QString &path) const;

    // Runs an X client on this display, returns whether it succeeded; its output goes to out.
    bool runTool(const QString &program, const QStringList &arguments,
                 QByteArray *out = nullptr) const;

private:
    quint32 atom(const char *name) const;
    QString atomName(quint32 atom) const;
    QByteArray property(quint32 window, quint32 property) const;
    void collect(quint32 window, bool topLevel, const QString &wmClass, QList<Window> *found) const;
    static void stop(QProcess &process);

    QProcess m_server;
    QProcess m_tray;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
};
