#pragma once

#include <QString>

// The names under which the program keeps what it keeps: the keychain's service, the settings'
// keys and the chosen network's value when none is chosen.
namespace Key {

namespace Chain {
inline const QString k_service = QStringLiteral("DidoDirurur");
}

namespace Value {
inline const QString k_defaultName = QStringLiteral("...");
inline const QString k_selectedLiFi = QStringLiteral("selectedLiFi");
inline const QString k_notifications = QStringLiteral("notifications");
} // namespace Value

} // namespace Key
