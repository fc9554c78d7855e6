#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <limits>
#include <optional>

// One network of the tool's list answer: a JSON object with the text members "SSID", "RSSI"
// and "Encrypt". The tool is outside the program, so every member may be missing or of another
// type; the rules for such records are decided here once, for every reader of the list.
namespace NetworkRecord {

// The strength that a record without a readable "RSSI" counts as: weaker than any report.
inline constexpr qint64 k_weakest = std::numeric_limits<qint64>::min();

// The tool's list answer as records, in the tool's order. No list at all (nullopt): the
// no-adapter answer, text that is not JSON, or JSON that is not an array of objects. Records
// without a text "SSID" are dropped before anything else, so the result may be empty.
std::optional<QJsonArray> listFromOutput(const QString &output);

// A strength text: an optional "+" or "-", then one or more decimal digits (0-9) and nothing
// else, within the signed 64-bit range.
std::optional<qint64> parseStrength(QStringView text);

// True when the record carries a text "SSID".
bool hasName(const QJsonObject &record);
// The record's "SSID", "" when it has none.
QString ssid(const QJsonObject &record);
// The record's strength; a missing or malformed "RSSI" counts as k_weakest.
qint64 strength(const QJsonObject &record);

// The five bands of strength the program shows: 0 (up to 10), 1 (to 35), 2 (to 65), 3 (to 85), 4.
enum class Band { None, Weak, Fair, Good, Excellent };
Band band(qint64 strength);
// Open (no password): "Encrypt" absent, or exactly "NONE". Any other value, text or not, means
// that a password is needed.
bool isOpen(const QJsonObject &record);

} // namespace NetworkRecord
