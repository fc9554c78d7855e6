#include "ui/window/WindowController.h"

#include "ui/nib/Bundle.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>

WindowController::WindowController(const Bundle *bundle)
    : m_bundle(bundle ? bundle : Bundle::mainBundle())
{ }

WindowController::~WindowController()
{
    delete m_window;
}

QWidget *WindowController::window()
{
    if (!m_window) {
        QList<QObject *> objects;
        if (m_bundle->loadNibNamed(windowNibName(), this, &objects) && !objects.isEmpty()) {
            m_window = qobject_cast<QWidget *>(objects.first());
            if (m_window) {
                m_window->installEventFilter(this);
                windowDidLoad();
            }
        }
    }
    return m_window;
}

void WindowController::showWindow()
{
    if (window())
        bringToFront();
}

void WindowController::close()
{
    // Hiding sends no close event: closing on the owner's behalf is not the user's close control.
    if (m_window)
        m_window->hide();
}

void WindowController::setFloating(bool floating)
{
    QWidget *w = window();
    if (!w || w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == floating)
        return;
    const bool wasVisible = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    // New window flags hide a shown window; it has to come back in front.
    if (wasVisible)
        bringToFront();
}

bool WindowController::isFloating() const
{
    return m_window && m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void WindowController::closeWindow() { }

void WindowController::windowDidLoad()
{
    centerWindow();
    bringToFront();
}

void WindowController::windowWillClose() { }

bool WindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        // A dialog would reject and hide itself on Escape; here it is the cancel action, and the
        // delegate decides whether the window goes.
        if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel)) {
            closeWindow();
            return true;
        }
        break;
    case QEvent::Close:
        // The window still closes the ordinary way afterwards.
        windowWillClose();
        break;
    default:
        break;
    }
    return false;
}

void WindowController::centerWindow()
{
    QWidget *w = m_window;
    if (!w)
        return;
    // The size comes from the layout, which has not run yet for a window never shown.
    w->adjustSize();
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = w->screen();
    if (!screen)
        return;
    w->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, w->size(),
                                       screen->availableGeometry()));
}

void WindowController::bringToFront()
{
    QWidget *w = m_window;
    if (!w)
        return;
    w->setAttribute(Qt::WA_ShowWithoutActivating, !m_takesFocus);
    w->show();
    if (!m_takesFocus)
        return;
    w->raise();
    w->activateWindow();
}

void WindowController::setMessageIcon(QLabel *label, QStyle::StandardPixmap icon) const
{
    QStyle *style = label->style();
    const int side = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, label);
    label->setPixmap(style->standardIcon(icon, nullptr, label)
                         .pixmap(QSize(side, side), label->devicePixelRatioF()));
}

void WindowController::missingOutlet(const char *name) const
{
    qFatal("%s: the interface file \"%s\" has no outlet \"%s\"", metaObject()->className(),
           qPrintable(windowNibName()), name);
}
