#include "system/KeychainService.h"

#include "system/SecretValueLookup.h"
#include "system/StandardOutput.h"

#include <QByteArray>
#include <QPointer>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

std::chrono::milliseconds limit = KeychainService::k_defaultTimeLimit;
int pending = 0;
// Jobs given up at the time limit that have not reported since. The store queues every later
// job behind such a one (an unlock prompt nobody answers holds them all): while there is one,
// operations fail at once instead of waiting out the limit again, each in turn.
int unanswered = 0;
// The last report was not an answer (see mayBePrompting()).
bool unsettled = false;

struct Report
{
    int status = QKeychain::NoError;
    QString text;
    QByteArray data; // what a read job found
};

// A step after a job that went well, before its operation ends: it starts work that calls done
// once, from the event loop, with the report to end with, and gives back what stops that work.
using Done = std::function<void(const Report &)>;
using FollowUp = std::function<std::function<void()>(const Report &report, Done done)>;

// Starts a prepared job and calls onReport once: with the job's report (through the follow-up,
// if any, when the job went well), or with a time-out once the limit has passed. The job deletes
// itself after it has reported (the store may still call back into it until then, so it is never
// deleted earlier); a report that comes after the limit reaches nothing, and a follow-up still
// under way then is stopped.
void startJob(QKeychain::Job *job, QObject *context, Done onReport, FollowUp followUp = {})
{
    // The guard lives until the first of the two ends; both connections die with it.
    auto *guard = new QObject;
    QPointer<QObject> target(context);
    const bool hasContext = context != nullptr;
    ++pending;
    struct State
    {
        bool ended = false;
        bool givenUp = false;
        std::function<void()> stopFollowUp;
    };
    const auto state = std::make_shared<State>();
    const auto wanted = [target, hasContext] { return !hasContext || target; };
    const Done end = [state, guard, wanted, onReport](const Report &report) {
        if (state->ended)
            return;
        state->ended = true;
        state->stopFollowUp = nullptr;
        --pending;
        unsettled = report.status == KeychainService::k_statusTimedOut
            || report.status == QKeychain::OtherError;
        guard->deleteLater();
        if (wanted())
            onReport(report);
    };
    if (unanswered > 0) {
        delete job;
        QTimer::singleShot(0, guard, [end] {
            end({KeychainService::k_statusTimedOut,
                 QStringLiteral("The keychain has not answered an earlier request yet"),
                 {}});
        });
        return;
    }
    // The keychain answers again once a job given up on reports after all.
    QObject::connect(job, &QKeychain::Job::finished, job, [state] {
        if (state->givenUp) {
            state->givenUp = false;
            --unanswered;
        }
    });
    QObject::connect(job, &QKeychain::Job::finished, guard, [job, state, end, followUp, wanted] {
        if (state->ended)
            return;
        Report report{job->error(), job->errorString(), {}};
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
            report.data = read->binaryData();
        // Nobody waits for more when the context is gone.
        if (followUp && report.status == QKeychain::NoError && wanted())
            state->stopFollowUp = followUp(report, end);
        else
            end(report);
    });
    QTimer::singleShot(limit, guard, [state, end] {
        if (state->ended)
            return;
        const std::function<void()> stop = std::exchange(state->stopFollowUp, nullptr);
        // A follow-up still under way means the job itself has answered.
        if (!stop) {
            state->givenUp = true;
            ++unanswered;
        }
        const auto seconds = std::chrono::duration<double>(limit).count();
        end({KeychainService::k_statusTimedOut,
             QStringLiteral("The keychain did not answer within %1 s").arg(seconds),
             {}});
        if (stop)
            stop();
    });
    job->setAutoDelete(true);
    job->start();
}

void printLine(const QString &line)
{
    StandardOutput::write(line.toUtf8() + '\n');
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

// An account name that holds a zero character would reach the keychain cut at it, as the name
// of another item: nothing is read, written or deleted under it.
bool unusableAccount(const QString &account)
{
    return account.contains(QChar(u'\0'));
}

// Continues from the event loop, as every operation does, without a job.
void continueLater(QObject *context, std::function<void()> then)
{
    QPointer<QObject> target(context);
    const bool hasContext = context != nullptr;
    QTimer::singleShot(0, [target, hasContext, then] {
        if ((!hasContext || target) && then)
            then();
    });
}

// Saving and updating are the same write here: the store replaces an item with the same
// attributes. The data goes in as text so the keychain holds the password's UTF-8 bytes
// themselves (binary data would be stored base64-encoded, under another item type).
void write(const QString &service, const QString &account, const QString &data,
           const QString &failurePrefix, QObject *context, KeychainService::Then then,
           KeychainService::Refused refused)
{
    if (!exactUtf8(data) || unusableAccount(account)) {
        continueLater(context, std::move(then));
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setTextData(data);
    startJob(job, context, [failurePrefix, then, refused](const Report &report) {
        if (report.status != QKeychain::NoError && !report.text.isEmpty())
            printLine(failurePrefix + report.text);
        if (report.status != QKeychain::NoError && refused)
            refused(report.text);
        if (then)
            then();
    });
}

// Where the Secret Service is read through libsecret, the secret QtKeychain hands over ends at
// its first zero byte: the item is read once more, with the secret's length, and when that finds
// the same secret going on past a zero byte, the whole of it is the data.
FollowUp wholeSecret(const QString &service, const QString &account)
{
    if (!SecretValueLookup::isAvailable())
        return {};
    return [service, account](const Report &report, Done done) {
        return SecretValueLookup::start(
            service, account, [report, done](const std::optional<QByteArray> &bytes) {
                if (!bytes || !bytes->contains('\0')) {
                    done(report);
                    return;
                }
                const QByteArrayView cut = QByteArrayView(*bytes).first(bytes->indexOf('\0'));
                if (cut != QByteArrayView(report.data)) {
                    done(report); // another item, or one written meanwhile
                    return;
                }
                Report whole = report;
                whole.data = *bytes;
                done(whole);
            });
    };
}

} // namespace

void KeychainService::savePassword(const QString &service, const QString &account,
                                   const QString &data, QObject *context, Then then,
                                   Refused refused)
{
    write(service, account, data, QStringLiteral("Write failed: "), context, std::move(then),
          std::move(refused));
}

void KeychainService::updatePassword(const QString &service, const QString &account,
                                     const QString &data, QObject *context, Then then,
                                     Refused refused)
{
    write(service, account, data, QStringLiteral("Read failed: "), context, std::move(then),
          std::move(refused));
}

void KeychainService::removePassword(const QString &service, const QString &account,
                                     QObject *context, Then then)
{
    if (unusableAccount(account)) {
        continueLater(context, std::move(then));
        return;
    }
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    startJob(job, context, [then](const Report &report) {
        if (report.status != QKeychain::NoError && !report.text.isEmpty())
            printLine(QStringLiteral("Remove failed: ") + report.text);
        if (then)
            then();
    });
}

void KeychainService::loadPassword(const QString &service, const QString &account, QObject *context,
                                   Loaded then)
{
    if (unusableAccount(account)) {
        continueLater(context, [then] { then(std::nullopt); });
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    const auto answer = [then](const Report &report) {
        if (report.status != QKeychain::NoError) {
            QString line = QStringLiteral("Nothing was retrieved from the keychain. Status code %1")
                               .arg(report.status);
            // A missing item is the everyday case and says enough by its code; any other failure
            // (no keychain, a locked one, no answer) is named.
            if (report.status != QKeychain::EntryNotFound && !report.text.isEmpty())
                line += QStringLiteral(" (%1)").arg(report.text);
            printLine(line);
            then(std::nullopt);
            return;
        }
        // The bytes as they are stored; a leading byte order mark is part of the password.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless
                                   | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder(report.data);
        if (decoder.hasError()) {
            then(std::nullopt);
            return;
        }
        if (text.isNull())
            text = QStringLiteral("");
        then(text);
    };
    startJob(job, context, answer, wholeSecret(service, account));
}

std::chrono::milliseconds KeychainService::timeLimit()
{
    return limit;
}

void KeychainService::setTimeLimit(std::chrono::milliseconds newLimit)
{
    limit = newLimit;
}

int KeychainService::pendingJobs()
{
    return pending;
}

bool KeychainService::mayBePrompting()
{
    return pending > 0 || unanswered > 0 || unsettled;
}
