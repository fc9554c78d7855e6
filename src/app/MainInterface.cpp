#include "app/MainInterface.h"

#include "app/AppDelegate.h"
#include "system/StoredKeys.h"
#include "system/SystemLink.h"
#include "ui/LinkNotifications.h"
#include "ui/MenuController.h"
#include "ui/nib/Bundle.h"
#include "ui/view/ListMenuItem.h"
#include "ui/view/StatusView.h"

#include <QApplication>
#include <QMenu>
#include <QProxyStyle>
#include <QWidgetAction>

namespace {
class ScrollableMenuStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

StatusView *loadStatusView()
{
    QList<QObject *> objects;
    if (!Bundle::mainBundle()->loadNibNamed(QStringLiteral("StatusView"), nullptr, &objects))
        qFatal("the header's interface file StatusView is missing");
    auto *view = qobject_cast<StatusView *>(objects.value(0));
    if (!view)
        qFatal("the header's interface file does not hold a StatusView");
    view->bindOutlets();
    return view;
}
} // namespace

MainInterface::MainInterface(ControllerFactory factory, QObject *parent)
    : QObject(parent)
    , m_appDelegate(std::make_unique<AppDelegate>())
{
    // The session's parts are the system's: the tool, the keychain, the settings file, standard
    // output.
    m_controller.reset(factory ? factory()
                               : new MenuController(new LinkSession(SystemLink::parts())));

    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("liFiMenu"));
    // The rows carry their own connect buttons: keep the menu open while they are used.
    m_menu->setToolTipsVisible(true);
    // A long list scrolls inside the screen instead of spreading into columns.
    m_menuStyle = std::make_unique<ScrollableMenuStyle>();
    m_menu->setStyle(m_menuStyle.get());

    auto *header = new ListMenuItem(m_menu.get());
    header->setText(QStringLiteral("LiFi"));
    // It only tells: the keyboard passes it by, and Enter on it cannot do anything.
    header->setEnabled(false);
    header->setKeptOutOfScrollBands(false);
    m_menu->addAction(header);

    //: Menu item: leaves the LiFi network that is joined.
    auto *disconnect = new QAction(tr("Disconnect"), m_menu.get());
    disconnect->setVisible(false);
    MenuController *controller = m_controller.get();
    connect(disconnect, &QAction::triggered, controller,
            [controller, disconnect] { controller->disconnectLiFi(disconnect); });
    m_menu->addAction(disconnect);

    ListMenuItem *placeholder
        = controller->makeListMenuItem(Key::Value::k_defaultName, m_menu.get());
    m_menu->addAction(placeholder);

    QAction *listEnd = m_menu->addSeparator();
    //: Menu item: ends the program. "LiFi Menu" is the program's name.
    QAction *quit = m_menu->addAction(tr("Quit LiFi Menu"));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    controller->liFiMenu = m_menu.get();
    controller->headerMenuItem = header;
    controller->disconnnectMenuItem = disconnect;
    controller->liFiListMenuItem = placeholder;
    controller->listEndMenuItem = listEnd;
    controller->statusView = loadStatusView();
    controller->awakeFromNib();
    // Before the first poll, so that a launch join that fails is told.
    auto *notifications = new LinkNotifications(controller->linkWatch(), controller->trayItem(),
                                                m_menu.get(), controller);
    notifications->watchKeychain(controller->session());
    controller->start();
}

MainInterface::~MainInterface()
{
    // The controller goes first: it still refers to the menu's items.
    m_controller.reset();
    m_menu.reset();
}
