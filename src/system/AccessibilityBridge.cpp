#include "system/AccessibilityBridge.h"

#include <QByteArray>
#include <QtGlobal>

void AccessibilityBridge::keepReady()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // The variable Qt reads to join the bus whatever the bus says about screen readers.
    static const char k_alwaysOn[] = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";
    if (!qEnvironmentVariableIsSet(k_alwaysOn))
        qputenv(k_alwaysOn, QByteArrayLiteral("1"));
#endif
}
