#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <limits>
#include <optional>

// One network of the tool's list answer, read once from the JSON object the tool prints (the text
// members "SSID", "RSSI" and "Encrypt"). The tool is outside the program, so every member may be
// missing or of another type; the rules for such records are decided by the parser once, for every
// reader of the list: each reader gets plain values.
struct NetworkRecord
{
    // The strength that a record without a readable "RSSI" counts as: weaker than any report.
    static constexpr qint64 k_weakest = std::numeric_limits<qint64>::min();

    // The five bands of strength the program shows: 0 (up to 10), 1 (to 35), 2 (to 65), 3 (to
    // 85), 4.
    enum class Band { None, Weak, Fair, Good, Excellent };

    // The network's name (the "SSID"; may hold any character the tool sent, NUL included; a byte
    // that was not part of valid UTF-8 is held as the lone surrogate U+DC00 + byte, so that two
    // names the tool printed differently never compare equal).
    QString ssid;
    // A missing or malformed "RSSI" counts as k_weakest.
    qint64 strength = k_weakest;
    // Open (no password): "Encrypt" absent, or exactly "NONE". Any other value, text or not,
    // means that a password is needed.
    bool isOpen = true;

    Band band() const { return band(strength); }
    static Band band(qint64 strength);

    bool operator==(const NetworkRecord &) const = default;

    // The tool's list answer as records, in the tool's order. No list at all (nullopt): the
    // no-adapter answer, text that is not JSON, or JSON that is not an array of objects. Objects
    // without a text "SSID" are dropped before anything else, so the result may be empty.
    static std::optional<QList<NetworkRecord>> listFromOutput(const QString &output);

    // Whether a name can go to the tool, the keychain and the preferences whole: not when it holds
    // a NUL (an argument ends there) or a byte that was not UTF-8 (a lone surrogate, which no
    // keychain item or settings file can hold as it came).
    static bool canBeJoined(QStringView name);

    // A strength text: an optional "+" or "-", then one or more decimal digits (0-9) and nothing
    // else, within the signed 64-bit range.
    static std::optional<qint64> parseStrength(QStringView text);
};

using NetworkList = QList<NetworkRecord>;
