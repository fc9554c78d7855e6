/*
 * Launch and exit hooks: after launch, any open modal dialog comes forward; at exit, the tool's
 * processes are stopped.
 */
#pragma once

#include <QObject>

class AppDelegate : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
};
