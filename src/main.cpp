#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/MainInterface.h"
#include "app/Translations.h"
#include "platform/CoreDumps.h"
#include "platform/GraphicalSession.h"
#include "platform/SignalWatcher.h"
#include "platform/ToolProcess.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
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
    // The user's language, with Qt's own texts in it too.
    Translations::install(app);
    QApplication::setOrganizationName(QStringLiteral("lifi-menu"));
    QApplication::setApplicationName(QStringLiteral("lifi-menu"));
    QApplication::setApplicationDisplayName(QStringLiteral("LiFi Menu"));
    // Ties the running program to its menu entry (on Wayland, the compositor knows it by this).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.lifi_menu.LiFiMenu"));
    // A tray utility: closing its last dialog does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // SIGTERM, SIGINT and SIGHUP end the program the way Quit does, through the event loop, so
    // that everything below is destroyed in order and the instance lock is freed; the status is
    // the one a shell gives a process killed by that signal, 128 + its number.
    int signalStatus = 0;
    const auto stopTools = [] {
        // The running tool's process group goes, and no further run starts: no tool is left
        // behind, whatever was still queued.
        ToolProcess::stopAll();
    };
    SignalWatcher signalWatcher({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&signalWatcher, &SignalWatcher::caught, &app, [&](int number) {
        if (signalStatus != 0)
            return; // already on the way out
        signalStatus = 128 + number;
        stopTools();
        QCoreApplication::exit(signalStatus);
    });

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
    // A signal taken while the start-up was still waiting on something asked to leave before
    // there was a loop to leave: ask again from inside it.
    if (signalStatus != 0)
        QMetaObject::invokeMethod(
            &app, [&] { QCoreApplication::exit(signalStatus); }, Qt::QueuedConnection);
    const int status = QApplication::exec();
    return signalStatus != 0 ? signalStatus : status;
}
