#include "ui/MenuController.h"

#include "platform/Bundle.h"
#include "platform/Images.h"
#include "platform/MenuPositions.h"
#include "platform/ToolProcess.h"
#include "resources/KeyConstants.h"
#include "ui/view/StatusView.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidgetAction>

#include <chrono>
#include <cstdio>
#include <cstring>

#ifndef LIFI_BEAMCTL_PATH
#define LIFI_BEAMCTL_PATH "/usr/local/bin/beamctl"
#endif

using namespace std::chrono_literals;

namespace {
// A tool that does not finish by then is killed: the menu must never hang on it.
constexpr auto kToolTimeLimit = 10s;
} // namespace

MenuController::MenuController(QObject *parent)
    : QObject(parent)
    , liFiItem(std::make_unique<QSystemTrayIcon>())
{
}

MenuController::~MenuController() = default;

void MenuController::start()
{
    // Every start first drops whatever link the adapter has.
    beamctl({Key::Beamctl::k_disconnect});
    resetSelectedLiFiName();
    connectToLaunch();

    timer = new QTimer(this);
    timer->setInterval(std::chrono::seconds(Key::Timer::k_LookingForLiFi));
    connect(timer, &QTimer::timeout, this, [this] { refreshListLiFi(timer); });
    timer->start();

    passWordWindow = std::make_unique<PassWordWindow>();
    passWordWindow->delegate = this;
    disconnectWindow = std::make_unique<DisconnectWindow>();
    disconnectWindow->delegate = this;

    bundle = Bundle::mainBundle();

    // The launch join is not counted as an attempt.
    isConnectedAttempt = false;
    nbLiFiConnectStatus = 0;
}

void MenuController::awakeFromNib()
{
    Q_ASSERT_X(headerMenuItem, "MenuController", "the header item is not connected");
    liFiItem->setIcon(Images::iconNamed(Key::PictureName::k_IconMenu));
    liFiItem->setToolTip(QStringLiteral("LiFi"));
    // Never a context menu of the tray's own: trays that draw menus themselves drop the rows.
    connect(liFiItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context
                    || reason == QSystemTrayIcon::MiddleClick)
                    popUpMenu();
            });
    liFiItem->show();
    MenuPositions::setItemView(headerMenuItem, statusView);
}

void MenuController::popUpMenu()
{
    if (!liFiMenu)
        return;
#ifdef Q_OS_MACOS
    const QPoint at = liFiItem->geometry().bottomLeft();
#else
    const QPoint at = QCursor::pos();
#endif
    liFiMenu->popup(at);
}

void MenuController::refreshListLiFi(QTimer *)
{
    getStatus();
    getList();
}

void MenuController::resetSelectedLiFiName()
{
    setSelectedLiFi(QString());
}

QString MenuController::selectedLiFi()
{
    return QSettings().value(Key::Value::k_selectedLiFi).toString();
}

void MenuController::setSelectedLiFi(const QString &name)
{
    // Stored as text, "" included: clearing never removes the key.
    QSettings().setValue(Key::Value::k_selectedLiFi, name.isNull() ? QStringLiteral("") : name);
}

QString MenuController::toolPath()
{
    const QString fromEnvironment = qEnvironmentVariable("BEAMCTL_PATH");
    return fromEnvironment.isEmpty() ? QStringLiteral(LIFI_BEAMCTL_PATH) : fromEnvironment;
}

QString MenuController::beamctl(const QStringList &args)
{
    const QString path = toolPath();
    const ToolProcess::Result result = ToolProcess::run(path, args, kToolTimeLimit);
    if (result.spawnError != 0) {
        // A missing file is reported with code 4, the code that marks the tool as not installed.
        const int code = result.spawnError == ENOENT && !QFile::exists(path) ? 4 : result.spawnError;
        return QStringLiteral("error : %1 -> %2")
            .arg(code)
            .arg(QString::fromLocal8Bit(std::strerror(result.spawnError)));
    }
    if (result.timedOut) {
        std::fprintf(stderr, "lifi-menu: %s %s did not finish within %lld s and was stopped\n",
                     qPrintable(path), qPrintable(args.value(0)),
                     static_cast<long long>(kToolTimeLimit.count()));
        std::fflush(stderr);
    }
    return QString::fromUtf8(result.output);
}

// ---- network list --------------------------------------------------------------------------

void MenuController::getList()
{
    beamctl({Key::Beamctl::k_list});
}

QJsonArray MenuController::findDuplicatedSSID(const QJsonArray &list)
{
    return list;
}

void MenuController::cleanLifiList()
{
    nbLiFiDisplay = 0;
}

// ---- status --------------------------------------------------------------------------------

void MenuController::getStatus()
{
    beamctl({Key::Beamctl::k_status});
}

void MenuController::statusError(const QString &status)
{
    Q_UNUSED(status);
}

// ---- launch join ---------------------------------------------------------------------------

void MenuController::connectToLaunch()
{
    beamctl({Key::Beamctl::k_list});
}

// ---- user actions --------------------------------------------------------------------------

void MenuController::disconnectLiFi(QObject *sender)
{
    Q_UNUSED(sender);
}

void MenuController::connectLiFi(QObject *sender)
{
    Q_UNUSED(sender);
}

void MenuController::connectToLifi(const QString &ssid)
{
    Q_UNUSED(ssid);
}

void MenuController::connectToLifi(const QString &ssid, const QString &pswd)
{
    Q_UNUSED(ssid);
    Q_UNUSED(pswd);
}

void MenuController::passwordDidUpdate(const QString &password, const QString &ssid, bool isSaved)
{
    Q_UNUSED(password);
    Q_UNUSED(ssid);
    Q_UNUSED(isSaved);
}

void MenuController::closePassword() {}

void MenuController::cancelDisconnect() {}

void MenuController::didDisconnect() {}

void MenuController::closeError()
{
    QCoreApplication::exit(0);
}

// ---- passwords -----------------------------------------------------------------------------

void MenuController::savePassword(const QString &ssid, const QString &pswd)
{
    Q_UNUSED(ssid);
    Q_UNUSED(pswd);
}

QString MenuController::getPassword(const QString &ssid)
{
    Q_UNUSED(ssid);
    return QString();
}

void MenuController::removePassword(const QString &ssid)
{
    Q_UNUSED(ssid);
}
