#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// The program's texts are written in English; other languages come from the translations
// compiled into the program (:/i18n/lifi-menu_<language>.qm). Qt's own texts (a line edit's
// context menu, for one) follow in the same language from Qt's translations, when installed.
class Translations
{
public:
    Translations() = delete;

    // Installs the translations for the user's languages (QLocale::system()). Call it once the
    // application object exists and before any window or menu is made.
    static void install(QCoreApplication &app);

    // The same for the given languages, most wanted first, as QLocale::uiLanguages() lists them
    // ("fr-CA", "en", "C"). The first one that is English, or that the program has a translation
    // for, is used. Replaces the translations an earlier call installed. Returns the translation
    // used ("fr"), or "" when the program's English stays.
    static QString install(QCoreApplication &app, const QStringList &languages);
};
