#include "core/ToolQueue.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#ifndef LIFI_BEAMCTL_PATH
#define LIFI_BEAMCTL_PATH "/usr/local/bin/beamctl"
#endif

ToolQueue::ToolQueue(Runner runner, QObject *parent)
    : QObject(parent)
    , m_runner(std::move(runner))
{
    // No runner, no tool: every command answers an empty text.
    if (!m_runner)
        m_runner = [](const QStringList &, Reply done) { done(QString()); };
}

ToolQueue::~ToolQueue()
{
    // An answer that comes after this reaches nothing.
    ++m_generation;
}

void ToolQueue::enqueue(const QStringList &args, QObject *context, Reply reply)
{
    m_queue.append({args, context, context != nullptr, std::move(reply)});
    pump();
}

void ToolQueue::pump()
{
    // A runner may answer before it returns: the loop takes the next command then, instead of
    // starting it from inside the answer.
    if (m_pumping)
        return;
    m_pumping = true;
    while (!m_running && !m_queue.isEmpty()) {
        m_current = m_queue.takeFirst();
        m_running = true;
        const quint64 generation = ++m_generation;
        QPointer<ToolQueue> self(this);
        const QStringList args = m_current.args; // the answer may come, and clear m_current, first
        m_runner(args, [self, generation](const QString &output) {
            if (self)
                self->answered(generation, output);
        });
        if (!self)
            return;
    }
    m_pumping = false;
    if (isIdle())
        emit idle();
}

void ToolQueue::answered(quint64 generation, const QString &output)
{
    if (generation != m_generation || !m_running)
        return;
    m_running = false;
    const Request done = std::move(m_current);
    m_current = Request();
    if (done.reply && (!done.hasContext || done.context))
        done.reply(output);
    pump();
}

QString ToolQueue::toolPath()
{
    // Read at every run, as the variable may be set while the program runs; decoded only when
    // it differs from the last time.
    struct Seen
    {
        QByteArray variable;
        QString path = QStringLiteral(LIFI_BEAMCTL_PATH);
    };
    thread_local Seen seen;
    const QByteArray variable = qgetenv("BEAMCTL_PATH");
    if (variable != seen.variable) {
        seen.variable = variable;
        seen.path = variable.isEmpty() ? QStringLiteral(LIFI_BEAMCTL_PATH)
                                       : QString::fromLocal8Bit(variable);
    }
    return seen.path;
}

QString ToolQueue::launchErrorText(const QString &path, int error)
{
    // A missing file is reported with code 4, the code that marks the tool as not installed.
    const int code = error == ENOENT && !QFile::exists(path) ? 4 : error;
    return QStringLiteral("error : %1 -> %2")
        .arg(code)
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString ToolQueue::decodeOutput(const QByteArray &bytes)
{
    if (bytes.isValidUtf8())
        return QString::fromUtf8(bytes);
    QString text;
    text.reserve(bytes.size());
    const auto *at = reinterpret_cast<const uchar *>(bytes.constData());
    const auto *end = at + bytes.size();
    while (at < end) {
        const uchar lead = *at;
        // The length and the smallest code point of a sequence, by its first byte.
        const int length = lead < 0x80    ? 1
            : lead >= 0xc2 && lead < 0xe0 ? 2
            : lead >= 0xe0 && lead < 0xf0 ? 3
            : lead >= 0xf0 && lead < 0xf5 ? 4
                                          : 0;
        char32_t code = length == 1 ? lead
            : length == 2           ? lead & 0x1f
            : length == 3           ? lead & 0x0f
                                    : lead & 0x07;
        bool valid = length > 0 && end - at >= length;
        for (int i = 1; valid && i < length; ++i) {
            valid = (at[i] & 0xc0) == 0x80;
            code = (code << 6) | (at[i] & 0x3f);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8 either.
        valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xd800 && code < 0xe000)))
            && !(length == 4 && (code < 0x10000 || code > 0x10ffff));
        if (!valid) {
            text += QChar(char16_t(0xdc00 + lead));
            ++at;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        at += length;
    }
    return text;
}
