#include "app/AppDelegate.h"
#include "app/MainInterface.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("lifi-menu"));
    QApplication::setApplicationName(QStringLiteral("lifi-menu"));
    QApplication::setApplicationDisplayName(QStringLiteral("LiFi Menu"));
    // A tray utility: closing its last dialog does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    MainInterface mainInterface;
    QTimer::singleShot(0, mainInterface.appDelegate(), &AppDelegate::applicationDidFinishLaunching);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, mainInterface.appDelegate(),
                     &AppDelegate::applicationWillTerminate);
    QApplication::exec();
    return 0;
}
