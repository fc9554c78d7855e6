#pragma once

#include <QString>
#include <QtGlobal>

// Every literal that the program compares against, sends to the tool, shows or stores.
// Texts are compared exactly; a trailing "\n" belongs to the value.
namespace Key {

namespace Chain {
inline const QString k_service = QStringLiteral("DidoDirurur");
}

namespace Timer {
inline constexpr int k_LookingForLiFi = 2; // refresh interval, seconds
}

// The English wording of the two dialog lines, around the network's name. The dialogs show each
// line as one translatable sentence (PassWordWindow, DisconnectWindow) that reads the same in
// English.
namespace Title {
inline const QString k_disconnect = QStringLiteral("Do you want to disconnect the LiFi network ");
inline const QString k_question = QStringLiteral(" ?");
inline const QString k_passwordPart1 = QStringLiteral("The network (");
inline const QString k_passwordPart2 = QStringLiteral(") requires a password.");
} // namespace Title

namespace NibName {
inline const QString k_error = QStringLiteral("ErrorWindow");
inline const QString k_passWord = QStringLiteral("PassWordWindow");
inline const QString k_disconnect = QStringLiteral("DisconnectWindow");
} // namespace NibName

namespace PictureName {
inline const QString k_IconMenu = QStringLiteral("IconMenu");
inline const QString k_Wifi_0 = QStringLiteral("Wifi_0");
inline const QString k_Wifi_25 = QStringLiteral("Wifi_25");
inline const QString k_Wifi_50 = QStringLiteral("Wifi_50");
inline const QString k_Wifi_75 = QStringLiteral("Wifi_75");
inline const QString k_Wifi_100 = QStringLiteral("Wifi_100");
inline const QString k_padlock = QStringLiteral("padlock");
inline const QString k_roundGreen = QStringLiteral("roundGreen");
inline const QString k_roundRed = QStringLiteral("roundRed");
inline const QString k_roundOrange = QStringLiteral("roundOrange");
} // namespace PictureName

namespace Value {
inline const QString k_defaultName = QStringLiteral("...");
inline const QString k_selectedLiFi = QStringLiteral("selectedLiFi");
inline const QString k_notifications = QStringLiteral("notifications");
} // namespace Value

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

// The header's words; they are shown translated (context "LiFiStates").
namespace LiFiStates {
//: Menu header and tray tooltip: a LiFi network is joined.
inline const QString k_On = QStringLiteral(QT_TRANSLATE_NOOP("LiFiStates", "LiFi : On"));
//: Menu header and tray tooltip: no LiFi network is joined.
inline const QString k_Off = QStringLiteral(QT_TRANSLATE_NOOP("LiFiStates", "LiFi : Off"));
//: Menu header and tray tooltip: a LiFi network is being joined.
inline const QString k_Other
    = QStringLiteral(QT_TRANSLATE_NOOP("LiFiStates", "LiFi : Connection in progress"));
//: Menu header and tray tooltip: the tool finds no LiFi adapter.
inline const QString k_NoAdapter
    = QStringLiteral(QT_TRANSLATE_NOOP("LiFiStates", "LiFi : No adapter"));
} // namespace LiFiStates

namespace Json {
inline const QString k_Encrypt = QStringLiteral("Encrypt");
inline const QString k_RSSI = QStringLiteral("RSSI");
inline const QString k_SSID = QStringLiteral("SSID");
} // namespace Json

} // namespace Key
