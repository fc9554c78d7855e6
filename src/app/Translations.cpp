#include "app/Translations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace {

const QString kObjectName = QStringLiteral("lifi-menu-translation");

// English, or the C locale (LANG=C, POSIX): the texts as they are written.
bool isEnglish(const QString &language, const QLocale &locale)
{
    if (locale.language() == QLocale::English)
        return true;
    // A name QLocale does not know also gives the C locale; that one is passed over.
    return locale.language() == QLocale::C
        && (language == QLatin1String("C") || language == QLatin1String("POSIX"));
}

} // namespace

void Translations::install(QCoreApplication &app)
{
    install(app, QLocale::system().uiLanguages());
}

QString Translations::install(QCoreApplication &app, const QStringList &languages)
{
    // A second call (another language) takes the place of the first.
    const auto installed = app.findChildren<QTranslator *>(kObjectName, Qt::FindDirectChildrenOnly);
    for (QTranslator *old : installed) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }

    for (const QString &language : languages) {
        const QLocale locale(language);
        // A user who puts English before another language gets English, although a translation
        // for the other one exists.
        if (isEnglish(language, locale))
            return QString();
        auto own = std::make_unique<QTranslator>(&app);
        if (!own->load(locale, QStringLiteral("lifi-menu"), QStringLiteral("_"),
                       QStringLiteral(":/i18n")))
            continue;
        own->setObjectName(kObjectName);
        QCoreApplication::installTranslator(own.get());

        // Qt's own texts in the same language, so that a window does not mix two languages.
        // Missing (no qt6-translations-l10n) leaves them in English.
        auto qt = std::make_unique<QTranslator>(&app);
        if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            qt->setObjectName(kObjectName);
            QCoreApplication::installTranslator(qt.release());
        }
        const QString used = QFileInfo(own->filePath()).completeBaseName();
        own.release();
        return used.mid(used.indexOf(u'_') + 1);
    }
    return QString();
}
