#include "ui/window/WindowController.h"

#include "platform/Bundle.h"

WindowController::WindowController(const Bundle *bundle)
    : m_bundle(bundle ? bundle : Bundle::mainBundle())
{
}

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
            if (m_window)
                windowDidLoad();
        }
    }
    return m_window;
}

void WindowController::showWindow()
{
    if (QWidget *w = window())
        w->show();
}

void WindowController::close()
{
    if (m_window)
        m_window->hide();
}

void WindowController::setFloating(bool floating)
{
    if (QWidget *w = window())
        w->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
}

void WindowController::windowDidLoad() {}

void WindowController::windowWillClose() {}
