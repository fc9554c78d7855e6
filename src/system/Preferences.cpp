/*
 * Keeps the chosen network in a function-local State: it is read from the settings on the first
 * ask and written through on every set. The notifications flag is read fresh on each call. open()
 * builds a new QSettings for every call, or returns none when something other than a regular file
 * sits at the file's path. reload() clears the cached choice so that the next read goes to the
 * store again.
 */
#include "system/Preferences.h"

#include "system/StoredKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

struct State
{
    // None until the first read or write; after that it always holds text, never a null QString.
    std::optional<QString> selected;
    bool inMemoryOnly = false;
    bool warned = false;
};

State &state()
{
    static State s;
    return s;
}

// The settings store, or none when its file must not be touched.
std::unique_ptr<QSettings> open()
{
#ifdef Q_OS_MACOS
    return std::make_unique<QSettings>();
#else
    const QString file = Preferences::fileName();
    struct stat info
    {
    };
    // A failed stat (no file yet) falls through to QSettings, so only an existing entry that is
    // not a regular file is refused.
    if (::stat(QFile::encodeName(file).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        State &s = state();
        s.inMemoryOnly = true;
        // open() runs on every notifications() call, so without this flag the warning would
        // repeat.
        if (!s.warned) {
            s.warned = true;
            std::fprintf(stderr,
                         "lifi-menu: %s is not a regular file; the chosen network is kept in "
                         "memory for this run only, and notifications stay on.\n",
                         QFile::encodeName(file).constData());
            std::fflush(stderr);
        }
        return nullptr;
    }
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
#endif
}

} // namespace

QString Preferences::fileName()
{
#ifdef Q_OS_MACOS
    return QSettings().fileName();
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(folder).filePath(QCoreApplication::organizationName() + QLatin1Char('/')
                                 + QCoreApplication::applicationName() + QStringLiteral(".conf"));
#endif
}

QString Preferences::selectedLiFi()
{
    State &s = state();
    if (!s.selected) {
        QString value;
        if (const auto settings = open())
            value = settings->value(Key::Value::k_selectedLiFi).toString();
        // A missing key reads as a null QString; storing "" marks the value as read, so the file
        // is not read again.
        s.selected = value.isNull() ? QStringLiteral("") : value;
    }
    return *s.selected;
}

void Preferences::setSelectedLiFi(const QString &name)
{
    State &s = state();
    // Stored as text, "" included: clearing never removes the key.
    s.selected = name.isNull() ? QStringLiteral("") : name;
    if (const auto settings = open())
        settings->setValue(Key::Value::k_selectedLiFi, *s.selected);
}

bool Preferences::notifications()
{
    const auto settings = open();
    if (!settings)
        return true;
    const QVariant value = settings->value(Key::Value::k_notifications, true);
    // The default true and any non-string value go through toBool. A string is judged below: " Off
    // " is trimmed and lowered to "off", which turns notifications off.
    if (value.typeId() != QMetaType::QString)
        return value.toBool();
    // Written by hand: the usual words for "off" turn them off, anything else leaves them on.
    static const QStringList off{QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("no"),
                                 QStringLiteral("off")};
    return !off.contains(value.toString().trimmed().toLower());
}

void Preferences::reload()
{
    state().selected.reset();
}
