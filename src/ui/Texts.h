#pragma once

#include <QString>
#include <QtGlobal>

// What the program shows: the dialogs' wording around a network's name, the interface files and
// pictures it loads by name, and the header's words (translated where they are shown).
namespace Key {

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

} // namespace Key
