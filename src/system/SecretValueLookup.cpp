#if defined(LIFI_HAVE_LIBSECRET)
// Before any Qt header: GLib's headers name structure members "signals", a word Qt's headers
// define as a keyword.
#include <libsecret/secret.h>
#endif

#include "system/SecretValueLookup.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

#include <memory>
#include <string.h>

#if defined(LIFI_HAVE_LIBSECRET)

namespace {

// One lookup, shared by its steps and by the function that gives it up.
struct Lookup
{
    QByteArray service; // the attributes' values, as QtKeychain writes them
    QByteArray account;
    SecretValueLookup::Found found;
    bool over = false; // found was called, or the lookup given up
    GCancellable *cancellable = g_cancellable_new();

    Lookup() = default;
    Lookup(const Lookup &) = delete;
    Lookup &operator=(const Lookup &) = delete;
    ~Lookup() { g_object_unref(cancellable); }

    void finish(const std::optional<QByteArray> &bytes)
    {
        if (over)
            return;
        over = true;
        const SecretValueLookup::Found then = std::move(found);
        found = nullptr;
        then(bytes);
    }
};

void wipe(QByteArray &bytes)
{
    // A buffer someone else still shares is theirs to keep as it is.
    if (!bytes.isEmpty() && bytes.isDetached())
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

void onLookedUp(GObject *, GAsyncResult *result, gpointer data)
{
    // The lookup's reference that travelled with the call, released on the way out.
    const std::unique_ptr<std::shared_ptr<Lookup>> held(
        static_cast<std::shared_ptr<Lookup> *>(data));
    const std::shared_ptr<Lookup> lookup = *held;
    GError *error = nullptr;
    SecretValue *value = secret_service_lookup_finish(nullptr, result, &error);
    // A failure (the call given up among them) is the same as no item here.
    g_clear_error(&error);
    if (!value) {
        lookup->finish(std::nullopt);
        return;
    }
    gsize length = 0;
    const gchar *secret = secret_value_get(value, &length);
    QByteArray bytes(secret, static_cast<qsizetype>(length));
    // libsecret keeps the value in memory of its own that it wipes when it lets it go.
    secret_value_unref(value);
    lookup->finish(bytes);
    wipe(bytes);
}

void lookUp(const std::shared_ptr<Lookup> &lookup)
{
    // The attributes of QtKeychain's text items, without the schema's name (QtKeychain's schema
    // does not match on it). libsecret turns the table into its message before it returns, so
    // the table may borrow its strings.
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>("user"), lookup->account.data());
    g_hash_table_insert(attributes, const_cast<char *>("server"), lookup->service.data());
    g_hash_table_insert(attributes, const_cast<char *>("type"), const_cast<char *>("plaintext"));
    // Its callback comes from GLib's main context, which Qt's event loop runs on Linux.
    secret_service_lookup(nullptr, nullptr, attributes, lookup->cancellable, onLookedUp,
                          new std::shared_ptr<Lookup>(lookup));
    g_hash_table_unref(attributes);
}

} // namespace

bool SecretValueLookup::isAvailable()
{
    return true;
}

SecretValueLookup::Cancel SecretValueLookup::start(const QString &service, const QString &account,
                                                   Found found)
{
    auto lookup = std::make_shared<Lookup>();
    // Cut at a zero character as QtKeychain cuts them, so that the item is the one it read.
    lookup->service = QByteArray(service.toUtf8().constData());
    lookup->account = QByteArray(account.toUtf8().constData());
    lookup->found = std::move(found);
    const Cancel cancel = [lookup] {
        lookup->over = true;
        lookup->found = nullptr;
        g_cancellable_cancel(lookup->cancellable);
    };

    // Only a Secret Service that is running is asked: asking by its name would start one where
    // the passwords are kept elsewhere (KWallet).
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus) {
        QTimer::singleShot(0, [lookup] { lookup->finish(std::nullopt); });
        return cancel;
    }
    auto *watcher = new QDBusPendingCallWatcher(
        bus->asyncCall(QStringLiteral("NameHasOwner"), QStringLiteral("org.freedesktop.secrets")));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, lookup] {
        watcher->deleteLater();
        if (lookup->over)
            return;
        const QDBusPendingReply<bool> running = *watcher;
        if (running.isError() || !running.value()) {
            lookup->finish(std::nullopt);
            return;
        }
        lookUp(lookup);
    });
    return cancel;
}

#else

bool SecretValueLookup::isAvailable()
{
    return false;
}

SecretValueLookup::Cancel SecretValueLookup::start(const QString &, const QString &, Found found)
{
    auto over = std::make_shared<bool>(false);
    QTimer::singleShot(0, [over, found] {
        if (!*over)
            found(std::nullopt);
    });
    return [over] { *over = true; };
}

#endif
