#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStyle>
#include <QWidget>

class Bundle;
class QLabel;

// A dialog bound to a named interface file, loaded on first need. Its buttons report to a
// delegate; the owner decides when it goes away, except where a dialog says otherwise.
class WindowController : public QObject
{
    Q_OBJECT
public:
    explicit WindowController(const Bundle *bundle = nullptr);
    ~WindowController() override;

    virtual QString windowNibName() const = 0;

    // The window, loaded from the interface file the first time it is asked for.
    QWidget *window();
    bool isWindowLoaded() const { return !m_window.isNull(); }

    void showWindow();
    void close();
    // Keeps the window above ordinary windows.
    void setFloating(bool floating);
    bool isFloating() const;
    // While false, the window comes up behind the one that has the focus and leaves it there
    // (another program's prompt, which the user is answering).
    void setTakesFocus(bool takes) { m_takesFocus = takes; }
    bool takesFocus() const { return m_takesFocus; }

    // The cancel action; Escape comes here too.
    virtual void closeWindow();

protected:
    // Runs once, right after loading: centres the window and brings it to the front.
    virtual void windowDidLoad();
    // The window's own close control was used.
    virtual void windowWillClose();

    bool eventFilter(QObject *watched, QEvent *event) override;

    void centerWindow();
    void bringToFront();
    // Shows the style's message icon (question, warning...) in a label, as message boxes do.
    void setMessageIcon(QLabel *label, QStyle::StandardPixmap icon) const;

    // A child of the loaded window, found by object name. The interface file must provide it.
    template <class T> T *outlet(const char *name) const
    {
        T *child = m_window ? m_window->findChild<T *>(QLatin1String(name)) : nullptr;
        if (!child)
            missingOutlet(name);
        return child;
    }

private:
    [[noreturn]] void missingOutlet(const char *name) const;

    const Bundle *m_bundle;
    QPointer<QWidget> m_window;
    bool m_takesFocus = true;
};
