#pragma once

#include <QString>

// What the tool is asked and what it answers, word for word: its commands, the state words of a
// status reply, the fields of a list reply, the reply that says the adapter is missing, and how
// often it is asked. Texts are compared exactly; a trailing "\n" belongs to the value.
namespace Key {

namespace Timer {
inline constexpr int k_LookingForLiFi = 2; // refresh interval, seconds
}

namespace Beamctl {
inline const QString k_responceNoInterface = QStringLiteral("LiFi interface not found\n");
inline const QString k_list = QStringLiteral("-l");
inline const QString k_status = QStringLiteral("-s");
inline const QString k_disconnect = QStringLiteral("-d");
inline const QString k_connect = QStringLiteral("-c");
} // namespace Beamctl

namespace Encrypt {
inline const QString k_None = QStringLiteral("NONE");
}

namespace Error {
inline const QString k_beamctlInstall = QStringLiteral("error : 4");
}

namespace LiFiStatus {
inline const QString k_DISASSOCIATED = QStringLiteral("DISASSOCIATED\n");
inline const QString k_AUTHENTICATION_REQUESTED = QStringLiteral("AUTHENTICATION_REQUESTED\n");
inline const QString k_AUTHENTICATED = QStringLiteral("AUTHENTICATED\n");
inline const QString k_ASSOCIATION_REQUESTED = QStringLiteral("ASSOCIATION_REQUESTED\n");
inline const QString k_ASSOCIATED = QStringLiteral("ASSOCIATED\n");
} // namespace LiFiStatus

namespace Json {
inline const QString k_Encrypt = QStringLiteral("Encrypt");
inline const QString k_RSSI = QStringLiteral("RSSI");
inline const QString k_SSID = QStringLiteral("SSID");
} // namespace Json

} // namespace Key

namespace BeamctlProtocol {

// The password as the tool takes it after -c: each double quote escaped with a backslash. Made
// in one allocation, so that the one copy can be wiped once the tool has it.
inline QString escapedPassword(QStringView typed)
{
    QString text;
    text.reserve(typed.size() + typed.count(u'"'));
    for (const QChar c : typed) {
        if (c == u'"')
            text += u'\\';
        text += c;
    }
    return text;
}

} // namespace BeamctlProtocol
