#include "data/KeychainService.h"

#include <QByteArray>
#include <QEventLoop>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <cstdio>
#include <memory>

namespace {

int waitDepth = 0;

struct Report {
    int status = QKeychain::NoError;
    QString text;
};

// Starts a prepared job and waits for its report, at most k_timeLimit. User input stays queued
// meanwhile, so no click is handled in the middle of a keychain operation. A job given up at the
// limit is let go (job becomes null).
template <typename J> Report runToCompletion(std::unique_ptr<J> &job)
{
    QEventLoop loop;
    bool reported = false;
    // The loop is the connection's context: a report that comes after the wait reaches nothing.
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
        reported = true;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);

    job->setAutoDelete(false);
    job->start();
    limit.start(KeychainService::k_timeLimit);
    ++waitDepth;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    --waitDepth;

    if (!reported) {
        // The store still holds a callback into the job: deleting it now would leave that
        // dangling. The job deletes itself when it reports at last.
        job->setAutoDelete(true);
        job.release();
        const auto seconds = std::chrono::duration<double>(KeychainService::k_timeLimit).count();
        return { KeychainService::k_statusTimedOut,
            QStringLiteral("The keychain did not answer within %1 s").arg(seconds) };
    }
    return { job->error(), job->errorString() };
}

void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// The password's UTF-8 bytes, or none when they would not stand for it exactly: a lone surrogate
// has no UTF-8 form, and the Secret Service keeps a text secret only up to a zero byte.
std::optional<QByteArray> exactUtf8(const QString &text)
{
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder(text);
    if (encoder.hasError() || bytes.contains('\0'))
        return std::nullopt;
    return bytes;
}

// Saving and updating are the same write here: the store replaces an item with the same
// attributes. The data goes in as text so the keychain holds the password's UTF-8 bytes
// themselves (binary data would be stored base64-encoded, under another item type).
void write(const QString &service, const QString &account, const QString &data,
    const QString &failurePrefix)
{
    if (!exactUtf8(data))
        return;
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
    job->setKey(account);
    job->setTextData(data);
    const Report report = runToCompletion(job);
    if (report.status != QKeychain::NoError && !report.text.isEmpty())
        printLine(failurePrefix + report.text);
}

} // namespace

void KeychainService::savePassword(
    const QString &service, const QString &account, const QString &data)
{
    write(service, account, data, QStringLiteral("Write failed: "));
}

void KeychainService::updatePassword(
    const QString &service, const QString &account, const QString &data)
{
    write(service, account, data, QStringLiteral("Read failed: "));
}

void KeychainService::removePassword(const QString &service, const QString &account)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service);
    job->setKey(account);
    const Report report = runToCompletion(job);
    if (report.status != QKeychain::NoError && !report.text.isEmpty())
        printLine(QStringLiteral("Remove failed: ") + report.text);
}

std::optional<QString> KeychainService::loadPassword(const QString &service, const QString &account)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
    job->setKey(account);
    const Report report = runToCompletion(job);
    if (report.status != QKeychain::NoError) {
        printLine(QStringLiteral("Nothing was retrieved from the keychain. Status code %1")
                      .arg(report.status));
        return std::nullopt;
    }
    // The bytes as they are stored; a leading byte order mark is part of the password.
    QStringDecoder decoder(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(job->binaryData());
    if (decoder.hasError())
        return std::nullopt;
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

bool KeychainService::isBusy()
{
    return waitDepth > 0;
}
