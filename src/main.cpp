#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/InstanceLock.h"
#include "app/MainInterface.h"
#include "app/Translations.h"
#include "system/AccessibilityBridge.h"
#include "system/CoreDumps.h"
#include "system/GraphicalSession.h"
#include "system/SignalWatcher.h"
#include "system/ToolProcess.h"
#include "ui/pictures/Images.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// No tool outlives the program, whatever ends it. The way out through the event loop stops the
// tools in order (AppDelegate::applicationWillTerminate); these are for the others: exit() from a
// library (Qt's own, when the X server goes away), an exception nobody caught, and a fatal signal
// (abort() among them). Each kills the tools' process groups and goes on as it would have. On
// Linux the tool also dies with this process when nothing of ours runs at all (SIGKILL).
std::terminate_handler s_previousTerminate = nullptr;
const int k_fatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction s_previousFatal[sizeof k_fatalSignals / sizeof k_fatalSignals[0]];

void onFatalSignal(int number, siginfo_t *info, void *)
{
    ToolProcess::killAllNow();
    for (size_t i = 0; i < sizeof k_fatalSignals / sizeof k_fatalSignals[0]; ++i) {
        if (k_fatalSignals[i] == number)
            ::sigaction(number, &s_previousFatal[i], nullptr);
    }
    // A fault comes again as the faulting instruction runs again, and abort() raises its signal
    // again itself; a signal sent by someone is raised again here. Either way it now meets the
    // handling it had before (the default, or a sanitizer's report).
    if (info->si_code <= 0)
        ::raise(number);
}

void killToolsOnEveryWayOut()
{
    std::atexit([] { ToolProcess::killAllNow(); });
    s_previousTerminate = std::set_terminate([] {
        ToolProcess::killAllNow();
        if (s_previousTerminate)
            s_previousTerminate();
        std::abort();
    });
    struct sigaction action = {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof k_fatalSignals / sizeof k_fatalSignals[0]; ++i)
        ::sigaction(k_fatalSignals[i], &action, &s_previousFatal[i]);
}

} // namespace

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

    // A screen reader started after the program hears it too.
    AccessibilityBridge::keepReady();
    QApplication app(argc, argv);
    // The user's language, with Qt's own texts in it too.
    Translations::install(app);
    QApplication::setOrganizationName(QStringLiteral("lifi-menu"));
    QApplication::setApplicationName(QStringLiteral("lifi-menu"));
    QApplication::setApplicationDisplayName(QStringLiteral("LiFi Menu"));
    // Ties the running program to its menu entry (on Wayland, the compositor knows it by this).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.lifi_menu.LiFiMenu"));
    // The dialogs' windows show the icon the menu entry names: the installed one, which the
    // user's theme may draw its own way, else the same picture built in.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("lifi-menu"),
                                                 Images::iconNamed(QStringLiteral("lifi-menu"))));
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

    InstanceLock instanceLock;
    switch (instanceLock.take()) {
    case InstanceLock::Outcome::Taken:
        break;
    case InstanceLock::Outcome::AlreadyRunning:
        std::fprintf(stderr, "LiFi Menu is already running.\n");
        return 0;
    case InstanceLock::Outcome::NoPlace:
        std::fprintf(
            stderr,
            "lifi-menu: no folder of this user's own for the instance lock (XDG_RUNTIME_DIR, "
            "/run/user or the temporary folder).\n");
        return 1;
    }
    killToolsOnEveryWayOut();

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
