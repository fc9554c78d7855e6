#pragma once

#include "core/ToolQueue.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What the session is handed from outside: how a tool command runs, where passwords are kept,
// where the chosen network is kept, and where the status replies are written. The program hands
// it the child process, the system's keychain, the settings file and standard output; a test of
// the session's rules may hand it the in-memory stores (core/MemoryStores.h) instead.

// Passwords, one per network name. Every operation returns at once; its continuation runs from
// the event loop once the store has answered, unless the context object is gone by then. The
// password is never written anywhere but the store.
class PasswordStore
{
public:
    using Then = std::function<void()>;
    using Loaded = std::function<void(std::optional<QString> password)>;
    // A write the store refused, with its reason (never the password), before `then`.
    using Refused = std::function<void(const QString &why)>;

    virtual ~PasswordStore() = default;

    // The network's password: "" for an empty one, none when none is kept (or the store failed).
    virtual void load(const QString &ssid, QObject *context, Loaded then) = 0;
    // Keeps the password: a network keeps one, so an existing one is replaced.
    virtual void save(const QString &ssid, const QString &password, QObject *context, Then then,
                      Refused refused)
        = 0;
    // Forgets the network's password.
    virtual void remove(const QString &ssid, QObject *context, Then then) = 0;
};

// The chosen network ("" when none), read and written at once.
class ChoiceStore
{
public:
    virtual ~ChoiceStore() = default;
    virtual QString selectedLiFi() const = 0;
    virtual void setSelectedLiFi(const QString &name) = 0;
};

struct LinkParts
{
    // Runs each tool command; none answers every command with an empty text.
    ToolQueue::Runner runner;
    // None: kept in memory for the session's life.
    std::shared_ptr<PasswordStore> passwords;
    std::shared_ptr<ChoiceStore> choice;
    // Takes each status reply as it is to be shown (a line of its own); none drops them.
    std::function<void(QByteArrayView line)> output;
};
