#include "system/SystemLink.h"

#include "system/KeychainService.h"
#include "system/Preferences.h"
#include "system/StandardOutput.h"
#include "system/StoredKeys.h"
#include "system/ToolProcess.h"

#include <QHash>

#include <cstdio>
#include <memory>

namespace {

void warn(const QString &path, const QStringList &args, const char *what)
{
    std::fprintf(stderr, "lifi-menu: %s %s %s\n", qPrintable(path), qPrintable(args.value(0)),
                 what);
    std::fflush(stderr);
}
} // namespace

namespace SystemLink {

ToolQueue::Runner processRunner()
{
    // The polls (a command word alone) mostly answer what they answered last time: that answer's
    // text is handed on again rather than decoded again, and it compares equal to the last one at
    // once. Commands with arguments are not kept.
    struct Answer
    {
        QByteArray output;
        QString text;
    };
    auto last = std::make_shared<QHash<QString, Answer>>();
    return [last](const QStringList &args, ToolQueue::Reply done) {
        const QString path = ToolQueue::toolPath();
        // A run still going when the application object goes is stopped with it.
        ToolRun::start(
            path, args, ToolQueue::k_timeLimit, ToolQueue::k_outputLimit,
            [path, args, done, last](const ToolRun::Result &result) {
                if (result.spawnError != 0) {
                    done(ToolQueue::launchErrorText(path, result.spawnError));
                    return;
                }
                if (result.overflowed) {
                    warn(path, args, "wrote more than 8 MiB and was stopped");
                    done(QStringLiteral(""));
                    return;
                }
                if (result.timedOut)
                    warn(path, args,
                         qPrintable(QStringLiteral("did not finish within %1 s and was stopped")
                                        .arg(ToolQueue::k_timeLimit.count() / 1000)));
                if (args.size() != 1) {
                    // Invalid UTF-8 is kept as it came, never a reason to drop the answer.
                    done(ToolQueue::decodeOutput(result.output));
                    return;
                }
                Answer &answer = (*last)[args.first()];
                if (answer.text.isNull() || answer.output != result.output)
                    answer = {result.output, ToolQueue::decodeOutput(result.output)};
                done(answer.text);
            });
    };
}

namespace {

class KeychainStore : public PasswordStore
{
public:
    void load(const QString &ssid, QObject *context, Loaded then) override
    {
        KeychainService::loadPassword(Key::Chain::k_service, ssid, context, std::move(then));
    }
    void save(const QString &ssid, const QString &password, QObject *context, Then then,
              Refused refused) override
    {
        // Look first: a network keeps one item, so an existing one (even an empty one) is
        // replaced.
        KeychainService::loadPassword(
            Key::Chain::k_service, ssid, context,
            [ssid, password, context, then, refused](const std::optional<QString> &existing) {
                if (existing)
                    KeychainService::updatePassword(Key::Chain::k_service, ssid, password, context,
                                                    then, refused);
                else
                    KeychainService::savePassword(Key::Chain::k_service, ssid, password, context,
                                                  then, refused);
            });
    }
    void remove(const QString &ssid, QObject *context, Then then) override
    {
        KeychainService::removePassword(Key::Chain::k_service, ssid, context, std::move(then));
    }
};

class PreferencesChoice : public ChoiceStore
{
public:
    QString selectedLiFi() const override { return Preferences::selectedLiFi(); }
    void setSelectedLiFi(const QString &name) override { Preferences::setSelectedLiFi(name); }
};

} // namespace

std::shared_ptr<PasswordStore> keychain()
{
    return std::make_shared<KeychainStore>();
}

std::shared_ptr<ChoiceStore> preferences()
{
    return std::make_shared<PreferencesChoice>();
}

LinkParts parts(ToolQueue::Runner runner)
{
    return {runner ? std::move(runner) : processRunner(), keychain(), preferences(),
            [](QByteArrayView line) { StandardOutput::write(line); }};
}

} // namespace SystemLink
