#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class AppDelegate;
class MenuController;
class QMenu;
class QStyle;

// Builds what the main interface file holds: the application delegate, the one controller and
// the tray menu (0 header, 1 disconnect, 2 the placeholder "..." where the network rows begin,
// then a separator and Quit), connects the controller's outlets and wakes it, and hangs the
// link's notifications on it.
class MainInterface : public QObject
{
    Q_OBJECT
public:
    // The controller is created by the factory (a test may pass a subclass) and started before
    // the outlets are connected.
    using ControllerFactory = std::function<MenuController *()>;
    explicit MainInterface(ControllerFactory factory = {}, QObject *parent = nullptr);
    ~MainInterface() override;

    AppDelegate *appDelegate() const { return m_appDelegate.get(); }
    MenuController *controller() const { return m_controller.get(); }
    QMenu *menu() const { return m_menu.get(); }

private:
    std::unique_ptr<AppDelegate> m_appDelegate;
    std::unique_ptr<QStyle> m_menuStyle; // outlives the menu that uses it
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<MenuController> m_controller;
};
