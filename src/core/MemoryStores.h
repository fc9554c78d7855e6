#pragma once

#include "core/LinkParts.h"

#include <QHash>

// Stores that keep what they are given in memory, for the session's life: the passwords answer
// through the event loop, as a keychain does, the choice at once.
class MemoryPasswordStore : public PasswordStore
{
public:
    void load(const QString &ssid, QObject *context, Loaded then) override;
    void save(const QString &ssid, const QString &password, QObject *context, Then then,
              Refused refused) override;
    void remove(const QString &ssid, QObject *context, Then then) override;

    // What is kept now, without waiting.
    std::optional<QString> kept(const QString &ssid) const;

private:
    QHash<QString, QString> m_kept;
};

class MemoryChoiceStore : public ChoiceStore
{
public:
    explicit MemoryChoiceStore(const QString &name = QString())
        : m_name(name)
    { }
    QString selectedLiFi() const override { return m_name; }
    void setSelectedLiFi(const QString &name) override { m_name = name; }

private:
    QString m_name;
};
