#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

#include "ui/window/DisconnectWindow.h"
#include "ui/window/ErrorWindow.h"
#include "ui/window/PassWordWindow.h"

class Bundle;
class ListMenuItem;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidgetAction;
class StatusView;

// The one object that lives for the whole run: it owns the tray icon, drives the menu, polls the
// adapter tool every two seconds and carries the state of a connection attempt.
class MenuController : public QObject,
                       public PassWordWindowDelegate,
                       public DisconnectWindowDelegate,
                       public ErrorWindowDelegate
{
    Q_OBJECT
public:
    explicit MenuController(QObject *parent = nullptr);
    ~MenuController() override;

    // Construction steps that call overridable operations; the main interface runs it right
    // after constructing the controller, so that a subclass sees its overrides.
    void start();
    // Called once the main interface has connected the outlets.
    void awakeFromNib();

    // Outlets (not owned: the menu owns its items and the header view).
    QPointer<QMenu> liFiMenu;
    QPointer<QWidgetAction> headerMenuItem;
    QPointer<QAction> disconnnectMenuItem;
    QPointer<StatusView> statusView;

    QPointer<QTimer> timer;
    std::unique_ptr<PassWordWindow> passWordWindow;
    std::unique_ptr<DisconnectWindow> disconnectWindow;
    std::unique_ptr<ErrorWindow> errorWindow;
    QPointer<QWidgetAction> liFiListMenuItem;
    const Bundle *bundle = nullptr;
    qint64 nbLiFiDisplay = 0;
    qint64 nbLiFiConnectStatus = 0;
    bool isConnectedAttempt = false;
    bool isSavedPassWord = false;
    QString SSIDtoConnect;
    std::unique_ptr<QSystemTrayIcon> liFiItem;

    virtual void connectToLaunch();
    virtual void resetSelectedLiFiName();
    virtual void refreshListLiFi(QTimer *timer);
    virtual void getList();
    virtual QJsonArray findDuplicatedSSID(const QJsonArray &list);
    virtual void cleanLifiList();
    // A menu item of the network list (the placeholder "..." or a further row): triggered from
    // the keyboard, it clicks the connect button of the row it carries, or hands itself to
    // connectLiFi() when it carries none.
    ListMenuItem *makeListMenuItem(const QString &title, QObject *parent);
    virtual void getStatus();
    virtual void statusError(const QString &status);
    virtual void disconnectLiFi(QObject *sender);
    virtual void connectLiFi(QObject *sender);
    virtual QString beamctl(const QStringList &args);
    virtual void connectToLifi(const QString &ssid);
    virtual void connectToLifi(const QString &ssid, const QString &pswd);
    virtual void savePassword(const QString &ssid, const QString &pswd);
    virtual QString getPassword(const QString &ssid);
    virtual void removePassword(const QString &ssid);

    // PassWordWindowDelegate
    void passwordDidUpdate(const QString &password, const QString &ssid, bool isSaved) override;
    void closePassword() override;
    // DisconnectWindowDelegate
    void cancelDisconnect() override;
    void didDisconnect() override;
    // ErrorWindowDelegate
    void closeError() override;

    // Where the adapter tool is run from: BEAMCTL_PATH when set, else the built-in path.
    static QString toolPath();
    // The name stored under "selectedLiFi", "" when there is none.
    static QString selectedLiFi();
    static void setSelectedLiFi(const QString &name);

private:
    void popUpMenu();
    void closeMenu();
    void showHeader(const QString &text, const QString &imageName);
    // Ends a connection attempt without judging it.
    void endAttempt();
};
