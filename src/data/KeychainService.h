#pragma once

#include <QString>

#include <chrono>
#include <optional>

// The password store: one keychain item per (service, account), its data the password as UTF-8.
// Stateless and never instantiated. Every operation runs its keychain job to completion before
// it returns, waiting in a local event loop that handles no user input; a failure is written as
// one line to standard output and otherwise swallowed. The password itself is never written.
class KeychainService {
public:
    KeychainService() = delete;

    // Creates the item. On failure prints "Write failed: " and the status text. Save and update
    // store nothing, silently, for a text without an exact UTF-8 form (a lone surrogate, or a
    // zero character, which the Secret Service would cut the text at).
    static void savePassword(const QString &service, const QString &account, const QString &data);
    // Replaces the item's data. On failure prints "Read failed: " and the status text.
    static void updatePassword(const QString &service, const QString &account, const QString &data);
    // Deletes the item. On failure prints "Remove failed: " and the status text.
    static void removePassword(const QString &service, const QString &account);
    // The item's data as text: "" for zero bytes, none when there is no item, the lookup failed
    // (then "Nothing was retrieved from the keychain. Status code " and the status is printed)
    // or the bytes are not valid UTF-8.
    static std::optional<QString> loadPassword(const QString &service, const QString &account);

    // True while one of the operations above waits for its job. The wait runs a local event
    // loop, so timers and queued calls still fire inside it: a caller that must not run inside
    // a keychain operation (the refresh tick) checks this and skips its turn.
    static bool isBusy();

    // A job that has not reported by then is given up: a Secret Service that never answers
    // must not hang the program.
    static constexpr std::chrono::milliseconds k_timeLimit { 5000 };
    // The status of a job given up at the time limit; QtKeychain's own codes are 0 to 7.
    static constexpr int k_statusTimedOut = -1;
};
