#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The password store: one keychain item per (service, account), its data the password as UTF-8.
// Stateless and never instantiated. Every operation starts a keychain job and returns at once;
// its continuation runs from the event loop when the job reports, unless the context object is
// gone by then. A failure is written as one line to standard output and otherwise swallowed. The
// password itself is never written.
//
// A keychain may ask the user to unlock it first, and the user may take a minute: a job is waited
// for up to timeLimit(), a load's second reading included. Past it the operation goes on as a
// failure (status k_statusTimedOut), and the job's late report is ignored. Until that late report
// comes (the prompt answered), later operations fail at once with the same status, rather than
// queue behind the one still waiting for another full limit each.
//
// An account name that holds a zero character is never used: it would reach the keychain cut.
class KeychainService
{
public:
    KeychainService() = delete;

    using Then = std::function<void()>;
    using Loaded = std::function<void(std::optional<QString> password)>;
    // A write the keychain refused, with its reason (never the password), before `then`.
    using Refused = std::function<void(const QString &why)>;

    // Creates the item. On failure prints "Write failed: " and the status text. Save and update
    // store nothing, silently, for a text without an exact UTF-8 form (a lone surrogate, or a
    // zero character, which the Secret Service would cut the text at).
    static void savePassword(const QString &service, const QString &account, const QString &data,
                             QObject *context, Then then, Refused refused = {});
    // Replaces the item's data. On failure prints "Read failed: " and the status text.
    static void updatePassword(const QString &service, const QString &account, const QString &data,
                               QObject *context, Then then, Refused refused = {});
    // Deletes the item. On failure prints "Remove failed: " and the status text.
    static void removePassword(const QString &service, const QString &account, QObject *context,
                               Then then);
    // The item's data as text: "" for zero bytes, none when there is no item, the lookup failed
    // (then "Nothing was retrieved from the keychain. Status code " and the status is printed,
    // with the keychain's reason after it when the item is not simply missing) or the bytes are
    // not valid UTF-8. The data is whole, a zero character and what follows it included (written
    // by another program: this one never stores one), where the build has libsecret: the Secret
    // Service's item is then read a second time, through the interface that keeps the length.
    // Elsewhere (KWallet, macOS) the keychain's answer is taken as it is.
    static void loadPassword(const QString &service, const QString &account, QObject *context,
                             Loaded then);

    static std::chrono::milliseconds timeLimit();
    // For tests of a keychain that never answers.
    static void setTimeLimit(std::chrono::milliseconds limit);
    static constexpr std::chrono::milliseconds k_defaultTimeLimit{180000};
    // The status of a job given up at the time limit; QtKeychain's own codes are 0 to 7.
    static constexpr int k_statusTimedOut = -1;
    // Operations started and not yet ended (by their report, a load's second reading included, or
    // by the time limit).
    static int pendingJobs();
    // The keychain may be showing a prompt of its own: a job is under way, one given up at the
    // time limit has not reported since, or the last report was no answer at all (KWallet
    // answers a request that waits on its set-up wizard with a bus error, the wizard still open).
    // A missing item, a refusal by the user and a missing keychain are answers.
    static bool mayBePrompting();
};
