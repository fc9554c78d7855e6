/*
 * Turns the tool's list answer into network records and reads their strength texts. listFromOutput
 * gives no list at all for the no-adapter reply, for non-JSON, for a non-array or for any
 * non-object element, but it only skips objects without a text SSID. parseStrength and band give
 * each record its strength and the band it shows.
 */
#include "data/NetworkRecord.h"

#include "resources/KeyConstants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

std::optional<NetworkList> NetworkRecord::listFromOutput(const QString &output)
{
    if (output == Key::Beamctl::k_responceNoInterface)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &error);
    // An empty JSON array passes this check and gives an empty list, not nullopt.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray all = document.array();
    NetworkList records;
    records.reserve(all.size());
    for (const QJsonValue &value : all) {
        // One non-object element discards the whole list, while an object without a name is only
        // skipped.
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue name = object.value(Key::Json::k_SSID);
        if (!name.isString())
            continue;
        NetworkRecord record;
        record.ssid = name.toString();
        const QJsonValue rssi = object.value(Key::Json::k_RSSI);
        // A non-text RSSI leaves the record's default strength; a text that fails to parse becomes
        // k_weakest.
        if (rssi.isString())
            record.strength = parseStrength(rssi.toString()).value_or(k_weakest);
        const QJsonValue encrypt = object.value(Key::Json::k_Encrypt);
        // Only an absent value or exactly "NONE" means open; null, a number or "none" needs a
        // password.
        record.isOpen = encrypt.isUndefined()
            || (encrypt.isString() && encrypt.toString() == Key::Encrypt::k_None);
        records.append(std::move(record));
    }
    return records;
}

std::optional<qint64> NetworkRecord::parseStrength(QStringView text)
{
    qsizetype at = 0;
    const bool negative = !text.isEmpty() && text.front() == u'-';
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+'))
        ++at;
    // "", "+" and "-" have no digits and give nothing.
    if (at == text.size())
        return std::nullopt;
    // Accumulated on the negative side, which holds one more value than the positive side.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; at < text.size(); ++at) {
        const char16_t c = text.at(at).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // The next step, value * 10 - digit, must stay at or above lowest; this test rejects the
        // digit that would push it below.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // "9223372036854775808" reaches lowest, which has no positive form, so it is rejected, while
    // "-9223372036854775808" is kept.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

NetworkRecord::Band NetworkRecord::band(qint64 strength)
{
    // For example, 50 gives Fair and k_weakest gives None.
    if (strength <= 10)
        return Band::None;
    if (strength <= 35)
        return Band::Weak;
    if (strength <= 65)
        return Band::Fair;
    if (strength <= 85)
        return Band::Good;
    return Band::Excellent;
}
