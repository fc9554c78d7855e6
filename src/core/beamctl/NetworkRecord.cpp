#include "core/beamctl/NetworkRecord.h"

#include "core/beamctl/Protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// One network as the tool reports it, whichever way its list was read: a strength that is missing
// or not a whole number counts as the weakest; a network is open when it names no protection or
// names "NONE" (a protection that is not a text is not "NONE").
NetworkRecord recordOf(QString name, std::optional<QStringView> strength, bool protectionNamed,
                       std::optional<QStringView> protection)
{
    NetworkRecord record;
    record.ssid = std::move(name);
    if (strength)
        record.strength
            = NetworkRecord::parseStrength(*strength).value_or(NetworkRecord::k_weakest);
    record.isOpen = !protectionNamed || protection == Key::Encrypt::k_None;
    return record;
}

// The list as the tool writes it, read straight from the text: an array of objects whose members
// are all strings without escapes, each of the three members we read present once at most. That
// is what the tool prints, and on that shape every JSON reader agrees. Anything else (another
// value, an escape, a control character, a repeated member, text after the array) is left to the
// full JSON parser (nullopt here), which decides every other case.
class PlainListReader
{
public:
    explicit PlainListReader(QStringView text)
        : m_text(text)
    { }

    std::optional<NetworkList> read()
    {
        NetworkList records;
        skipSpace();
        if (!take(u'['))
            return std::nullopt;
        skipSpace();
        if (!take(u']')) {
            do {
                skipSpace();
                if (!readObject(&records))
                    return std::nullopt;
                skipSpace();
            } while (take(u','));
            if (!take(u']'))
                return std::nullopt;
        }
        skipSpace();
        if (m_at != m_text.size())
            return std::nullopt;
        return records;
    }

private:
    bool readObject(NetworkList *records)
    {
        if (!take(u'{'))
            return false;
        std::optional<QStringView> name, strength, encrypt;
        skipSpace();
        if (!take(u'}')) {
            do {
                skipSpace();
                const std::optional<QStringView> key = readString();
                skipSpace();
                if (!key || !take(u':'))
                    return false;
                skipSpace();
                const std::optional<QStringView> value = readString();
                if (!value)
                    return false;
                std::optional<QStringView> *slot = *key == Key::Json::k_SSID ? &name
                    : *key == Key::Json::k_RSSI                              ? &strength
                    : *key == Key::Json::k_Encrypt                           ? &encrypt
                                                                             : nullptr;
                if (slot) {
                    if (*slot)
                        return false; // which one counts is the full parser's to say
                    *slot = value;
                }
                skipSpace();
            } while (take(u','));
            if (!take(u'}'))
                return false;
        }
        if (name)
            records->append(recordOf(name->toString(), strength, encrypt.has_value(), encrypt));
        return true;
    }

    // A string with no escape and no control character. A lone surrogate stands for a byte the
    // tool printed that was not UTF-8: it is part of the name.
    std::optional<QStringView> readString()
    {
        if (!take(u'"'))
            return std::nullopt;
        const qsizetype from = m_at;
        for (; m_at < m_text.size(); ++m_at) {
            const QChar c = m_text.at(m_at);
            if (c == u'"') {
                const QStringView value = m_text.sliced(from, m_at - from);
                ++m_at;
                return value;
            }
            if (c == u'\\' || c.unicode() < 0x20)
                return std::nullopt;
        }
        return std::nullopt;
    }

    void skipSpace()
    {
        while (m_at < m_text.size()) {
            const char16_t c = m_text.at(m_at).unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                return;
            ++m_at;
        }
    }

    bool take(char16_t c)
    {
        if (m_at < m_text.size() && m_text.at(m_at) == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    QStringView m_text;
    qsizetype m_at = 0;
};

// A surrogate that is not half of a pair: a byte of the tool's output that was not UTF-8.
bool isLoneSurrogate(QStringView text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate())
        return i + 1 == text.size() || !text.at(i + 1).isLowSurrogate();
    if (c.isLowSurrogate())
        return i == 0 || !text.at(i - 1).isHighSurrogate();
    return false;
}

// The text as the JSON parser reads it. A lone surrogate would become "?" in UTF-8, and two names
// would become one: it goes as the escape "\\uDCxx", which the parser turns back into the same
// lone surrogate. Outside a string, neither the byte nor its escape is valid JSON.
QByteArray jsonBytes(const QString &text)
{
    QString escaped;
    bool escaping = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool lone = isLoneSurrogate(text, i);
        if (lone && !escaping) {
            escaping = true;
            escaped = text.left(i);
        }
        if (lone)
            escaped += QStringLiteral("\\u%1").arg(text.at(i).unicode(), 4, 16, QLatin1Char('0'));
        else if (escaping)
            escaped += text.at(i);
    }
    return escaping ? escaped.toUtf8() : text.toUtf8();
}

} // namespace

bool NetworkRecord::canBeJoined(QStringView name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i).unicode() == 0 || isLoneSurrogate(name, i))
            return false;
    }
    return true;
}

std::optional<NetworkList> NetworkRecord::listFromOutput(const QString &output)
{
    if (output == Key::Beamctl::k_responceNoInterface)
        return std::nullopt;
    // Every two seconds, a list of up to a few hundred networks: the usual answer is read in one
    // pass over the text, without building a JSON document.
    if (std::optional<NetworkList> plain = PlainListReader(output).read())
        return plain;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(jsonBytes(output), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray all = document.array();
    NetworkList records;
    records.reserve(all.size());
    for (const QJsonValue &value : all) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue name = object.value(Key::Json::k_SSID);
        if (!name.isString())
            continue;
        const QJsonValue rssi = object.value(Key::Json::k_RSSI);
        const QString strength = rssi.toString();
        const QJsonValue encrypt = object.value(Key::Json::k_Encrypt);
        const QString protection = encrypt.toString();
        records.append(recordOf(
            name.toString(), rssi.isString() ? std::optional<QStringView>(strength) : std::nullopt,
            !encrypt.isUndefined(),
            encrypt.isString() ? std::optional<QStringView>(protection) : std::nullopt));
    }
    return records;
}

std::optional<qint64> NetworkRecord::parseStrength(QStringView text)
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
