#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// A kept password read again through libsecret's value interface. QtKeychain reads the Secret
// Service through libsecret's password interface, which hands the secret over as a C string: it
// ends there at its first zero byte. The value interface gives the bytes with their length.
namespace SecretValueLookup {

using Found = std::function<void(const std::optional<QByteArray> &bytes)>;
using Cancel = std::function<void()>;

// Whether this build reads values at all (it does where libsecret was found when it was built).
bool isAvailable();

// Looks up the secret of the item QtKeychain keeps as text for (service, account) and calls found
// once, from the event loop: with the secret's bytes, or with none when no Secret Service is
// running (the lookup never starts one), it holds no such item, or the lookup fails. The returned
// function gives the lookup up; found is then never called. The bytes passed to found are wiped
// once it returns, unless it kept a copy of them.
Cancel start(const QString &service, const QString &account, Found found);

} // namespace SecretValueLookup
