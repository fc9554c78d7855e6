#include "data/NetworkRecord.h"

#include "resources/KeyConstants.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace NetworkRecord {

std::optional<QJsonArray> listFromOutput(const QString &output)
{
    if (output == Key::Beamctl::k_responceNoInterface)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray all = document.array();
    QJsonArray records;
    for (const QJsonValue &value : all) {
        if (!value.isObject())
            return std::nullopt;
        if (hasName(value.toObject()))
            records.append(value);
    }
    return records;
}

std::optional<qint64> parseStrength(QStringView text)
{
    qsizetype at = 0;
    const bool negative = !text.isEmpty() && text.front() == u'-';
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+'))
        ++at;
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
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == lowest)
        return std::nullopt;
    return -value;
}

bool hasName(const QJsonObject &record)
{
    return record.value(Key::Json::k_SSID).isString();
}

QString ssid(const QJsonObject &record)
{
    return record.value(Key::Json::k_SSID).toString();
}

qint64 strength(const QJsonObject &record)
{
    const QJsonValue rssi = record.value(Key::Json::k_RSSI);
    if (!rssi.isString())
        return k_weakest;
    return parseStrength(rssi.toString()).value_or(k_weakest);
}

bool isOpen(const QJsonObject &record)
{
    const QJsonValue encrypt = record.value(Key::Json::k_Encrypt);
    return encrypt.isUndefined()
           || (encrypt.isString() && encrypt.toString() == Key::Encrypt::k_None);
}

} // namespace NetworkRecord

NetworkRecord::Band NetworkRecord::band(qint64 strength)
{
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
