#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class Bundle;

// A dialog bound to a named interface file, loaded on first need.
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

protected:
    virtual void windowDidLoad();
    virtual void windowWillClose();

private:
    const Bundle *m_bundle;
    QPointer<QWidget> m_window;
};
