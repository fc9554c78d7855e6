#pragma once

#include "app/MainInterface.h"
#include "core/beamctl/Protocol.h"
#include "ui/MenuController.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

// The controller of a fuzz target: the tool's answers come from the fuzzer instead of a child
// process, so that every input runs the program's own reading of them and nothing else; the
// keychain is left out (nothing is stored, lookups find nothing, deletions are only counted).
// A session with no keychain: nothing is kept, and removals are counted.
class FuzzSession : public LinkSession
{
public:
    FuzzSession(ToolQueue::Runner runner, int *removals)
        : LinkSession(std::move(runner))
        , m_removals(removals)
    { }
    void getPassword(const QString &, std::function<void(const QString &)> then) override
    {
        then(QStringLiteral(""));
    }
    void savePassword(const QString &, const QString &, Then then) override
    {
        if (then)
            then();
    }
    void removePassword(const QString &, Then then) override
    {
        ++*m_removals;
        if (then)
            then();
    }

private:
    int *m_removals;
};

class FuzzController : public MenuController
{
public:
    QString listReply;
    QString statusReply;
    int removals = 0;

    // The tool answers at once, from the fields above.
    FuzzController()
        : MenuController(new FuzzSession(
            [this](const QStringList &args, ToolQueue::Reply done) {
                if (args.value(0) == Key::Beamctl::k_list)
                    done(listReply);
                else if (args.value(0) == Key::Beamctl::k_status)
                    done(statusReply);
                else
                    done(QStringLiteral(""));
            },
            &removals))
    { }

    // The program's interface around a FuzzController, on the offscreen platform, with its
    // preferences in a folder of its own. Its status lines go nowhere.
    static FuzzController *launch(int *argc, char ***argv)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Never destroyed: libFuzzer ends with exit(), after some of Qt's own statics are gone.
        static auto *app = new QApplication(*argc, *argv);
        Q_UNUSED(app);
        static auto *preferences = new QTemporaryDir;
        qputenv("XDG_CONFIG_HOME", preferences->path().toLocal8Bit());
        QApplication::setOrganizationName(QStringLiteral("lifi-menu-fuzz"));
        QApplication::setApplicationName(QStringLiteral("lifi-menu-fuzz"));
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
        FuzzController *controller = nullptr;
        static auto *ui
            = new MainInterface([&controller] { return controller = new FuzzController(); });
        Q_UNUSED(ui);
        // The start-up runs once the tray icon is out (at most a quarter of a second later); the
        // answers here come at once, so it is over as soon as the timer is there.
        while (!controller->timer)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        controller->timer->stop();
        return controller;
    }

    // What the event loop does after a tick: the header update and the deletion of old rows.
    static void betweenTicks()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
