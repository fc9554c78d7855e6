#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/MainInterface.h"
#include "platform/CoreDumps.h"
#include "platform/GraphicalSession.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // First of all: passwords will pass through this process's memory.
    CoreDumps::disable();

    // --help, --version and mistakes are answered before a display, the tool, the keychain or
    // the instance lock is touched.
    if (const std::optional<int> answered = CommandLine::answer(argc, argv))
        return *answered;

    // Without a display Qt would abort; say what is missing instead.
    if (!GraphicalSession::available()) {
        std::fprintf(stderr, "%s\n",
                     QCoreApplication::translate(
                         "main", "LiFi Menu needs a graphical session (no display found).")
                         .toLocal8Bit()
                         .constData());
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("lifi-menu"));
    QApplication::setApplicationName(QStringLiteral("lifi-menu"));
    QApplication::setApplicationDisplayName(QStringLiteral("LiFi Menu"));
    // A tray utility: closing its last dialog does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a second one would fight the first over the adapter.
    QString lockDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (lockDir.isEmpty())
        lockDir = QDir::tempPath();
    QLockFile instanceLock(
        QDir(lockDir).filePath(QStringLiteral("lifi-menu-%1.lock").arg(getuid())));
    instanceLock.setStaleLockTime(0);
    if (!instanceLock.tryLock(0)) {
        std::fprintf(stderr, "LiFi Menu is already running.\n");
        return 0;
    }

    MainInterface mainInterface;
    QTimer::singleShot(0, mainInterface.appDelegate(), &AppDelegate::applicationDidFinishLaunching);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, mainInterface.appDelegate(),
                     &AppDelegate::applicationWillTerminate);
    QApplication::exec();
    return 0;
}
