// The program in the user's language: which translation the user's languages pick, the menu and
// the three dialogs in French and, word for word as written, in English, the translation files
// themselves, and French windows that hold their longer texts.
#include "app/MainInterface.h"
#include "app/Translations.h"
#include "core/beamctl/Protocol.h"
#include "support/TestSupport.h"
#include "ui/MenuController.h"
#include "ui/Texts.h"
#include "ui/nib/Bundle.h"
#include "ui/view/LiFiView.h"
#include "ui/view/StatusView.h"
#include "ui/window/DisconnectWindow.h"
#include "ui/window/ErrorWindow.h"
#include "ui/window/PassWordWindow.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWidgetAction>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using TextMap = QMap<QString, QString>;

namespace {

// Language lists for Translations::install; "C" asks for no translation, which cleanup uses to go
// back to the source texts.
const QStringList kFrench{QStringLiteral("fr-FR")};
const QStringList kEnglish{QStringLiteral("en-US")};
const QStringList kC{QStringLiteral("C")};

// A name that a text glued or formatted carelessly would spoil: a placeholder of its own, a
// mnemonic sign, a per cent sign.
const QString kAwkwardName = QStringLiteral("Lab %2 & Café 100%");
// Shown in the error dialog; both notices below embed this exact path.
const QString kToolPath = QStringLiteral("/opt/lifi/bin/beamctl");

// Compared word for word with the English dialog.
const QString kEnglishNotice = QStringLiteral(
    "The LiFi tool cannot be started, so LiFi Menu can neither show nor change the LiFi link.\n\n"
    "The tool was looked for at:\n/opt/lifi/bin/beamctl\n\n"
    "Install the LiFi tool there, then start LiFi Menu again. LiFi Menu quits when you close this "
    "message.");
// Uses no-break spaces before the colons, as the French punctuation check on the translation files
// requires.
const QString kFrenchNotice = QStringLiteral(
    "L’outil LiFi ne peut pas être lancé\u00a0: LiFi Menu ne peut donc ni afficher ni modifier la "
    "connexion LiFi.\n\n"
    "LiFi Menu a cherché l’outil à cet emplacement\u00a0:\n/opt/lifi/bin/beamctl\n\n"
    "Installez-y l’outil LiFi, puis relancez LiFi Menu. LiFi Menu s’arrête dès que vous fermez ce "
    "message.");

// A dialog, or the header, as the program makes it; deleted with the holder.
struct Shown
{
    // Owns a dialog built by show; deleting it closes the dialog.
    std::unique_ptr<WindowController> dialog;
    // Owns the header widget loaded from its nib.
    std::unique_ptr<QWidget> header;
    // Borrowed: the window of whichever of the two above is set, or null if loading failed.
    QWidget *window = nullptr;
};

// The header is loaded from its nib and its first object taken. Both dialogs get kAwkwardName, are
// shown and then refreshed; the error dialog gets only the tool path.
Shown show(const QString &kind)
{
    Shown shown;
    if (kind == QLatin1String("header")) {
        QList<QObject *> objects;
        Bundle::mainBundle()->loadNibNamed(QStringLiteral("StatusView"), nullptr, &objects);
        // value(0) gives null when the nib yields nothing, and qobject_cast gives null for a
        // non-widget; either way window is null and the caller's QVERIFY fails.
        shown.header.reset(qobject_cast<QWidget *>(objects.value(0)));
        shown.window = shown.header.get();
        return shown;
    }
    if (kind == QLatin1String("password")) {
        auto dialog = std::make_unique<PassWordWindow>();
        dialog->title = kAwkwardName;
        dialog->showWindow();
        dialog->refreshWindow();
        shown.dialog = std::move(dialog);
    } else if (kind == QLatin1String("disconnect")) {
        auto dialog = std::make_unique<DisconnectWindow>();
        dialog->title = kAwkwardName;
        dialog->showWindow();
        dialog->refreshWindow();
        shown.dialog = std::move(dialog);
    } else {
        auto dialog = std::make_unique<ErrorWindow>();
        dialog->toolPath = kToolPath;
        dialog->showWindow();
        shown.dialog = std::move(dialog);
    }
    shown.window = shown.dialog->window();
    return shown;
}

// What a window shows under a name: its title, the text of its child of that object name, or
// with "accessible:" before the name, what screen readers call that child.
QString shownText(QWidget *window, const QString &name)
{
    if (name == QLatin1String("windowTitle"))
        return window->windowTitle();
    if (name.startsWith(QLatin1String("accessible:"))) {
        // The object name is the part after the colon; "accessible:shwpswd" looks up the child
        // named shwpswd.
        const auto *child = window->findChild<QWidget *>(name.section(u':', 1));
        return child ? child->accessibleName() : QStringLiteral("(no %1 here)").arg(name);
    }
    // A child that is missing or neither a label nor a button gives "(no name here)", which
    // matches no expected text, so the failure names what was not found.
    QObject *child = window->findChild<QObject *>(name);
    if (auto *label = qobject_cast<QLabel *>(child))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(child))
        return button->text();
    return QStringLiteral("(no %1 here)").arg(name);
}

// A single message of a .ts file; forms holds the one translation, or each plural form when
// numerus.
struct Message
{
    QString context, source, disambiguation, extraComment, translation, type;
    bool numerus = false;
    QStringList forms;
    QString key() const
    {
        // The four fields are joined with a control character, so that for example context "a"
        // with source "bc" differs from "ab" with "c". The translation is left out, so a key names
        // the message, not how it is translated.
        return context + u'\x1f' + source + u'\x1f' + disambiguation + u'\x1f' + extraComment;
    }
};

struct TsFile
{
    QString language;
    QList<Message> messages;
    // Empty unless the file could not be opened or parsed.
    QString error;
};

// Reads the XML as a stream and keeps the current context name and message between elements. A
// message is reset at its <message> tag, filled from source and comments, and stored at
// <translation>, so it needs its translation to come after its source and comments.
TsFile readTs(const QString &path)
{
    TsFile ts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ts.error = QStringLiteral("cannot read %1").arg(path);
        return ts;
    }
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        if (name == QLatin1String("TS")) {
            ts.language = xml.attributes().value(QLatin1String("language")).toString();
        } else if (name == QLatin1String("name")) {
            // readElementText also consumes the end tag, so the loop goes on after </name>.
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            message = Message();
            message.context = context;
            message.numerus
                = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
        } else if (name == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (name == QLatin1String("comment")) {
            message.disambiguation = xml.readElementText();
        } else if (name == QLatin1String("extracomment")) {
            message.extraComment = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            // An empty type means a finished translation; "unfinished" or "vanished" marks work
            // left or a text no longer in the sources.
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            if (message.numerus) {
                // Reads each plural form; readNextStartElement returns false at </translation>,
                // which ends the loop.
                while (xml.readNextStartElement())
                    message.forms << xml.readElementText();
            } else {
                message.translation = xml.readElementText();
                message.forms << message.translation;
            }
            ts.messages << message;
        }
    }
    // On a parse error, the messages read so far are kept and the error names the file.
    if (xml.hasError())
        ts.error = QStringLiteral("%1: %2").arg(path, xml.errorString());
    return ts;
}

QStringList translationFiles()
{
    // Only the .ts files directly in the source tree's translations folder, in name order.
    const QDir dir(QStringLiteral(LIFI_SOURCE_DIR "/translations"));
    QStringList files;
    for (const QString &name : dir.entryList({QStringLiteral("*.ts")}, QDir::Files))
        files << dir.filePath(name);
    return files;
}

QStringList placeholders(const QString &text)
{
    // Finds %1, %L1 and %n; sorting makes the comparison ignore order, so "%2 of %1" matches "%1 …
    // %2", while a repeated or dropped placeholder still differs.
    static const QRegularExpression placeholder(QStringLiteral("%L?\\d+|%n"));
    QStringList found;
    for (const auto &match : placeholder.globalMatch(text))
        found << match.captured();
    found.sort();
    return found;
}

bool hasMnemonic(QString text)
{
    // "&&" is a literal ampersand, so it is removed before looking for a lone "&": "&Quit" has a
    // mnemonic, "Save && Quit" has none.
    return text.remove(QLatin1String("&&")).contains(u'&');
}

// The longest text a widget of the window shows fits in the room it has.
void checkTextsFit(QWidget *window)
{
    // A wrapping label must be tall enough for its text at its width; any other label must be as
    // wide as its size hint. Hidden or empty widgets are skipped.
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        if (label->wordWrap())
            QVERIFY2(
                label->height() >= label->heightForWidth(label->width()),
                qPrintable(label->objectName() + QStringLiteral(" is cut off: ") + label->text()));
        else
            QVERIFY2(
                label->width() >= label->sizeHint().width(),
                qPrintable(label->objectName() + QStringLiteral(" is cut off: ") + label->text()));
    }
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (button->isVisible() && !button->text().isEmpty())
            QVERIFY2(button->width() >= button->sizeHint().width(),
                     qPrintable(button->objectName() + QStringLiteral(" is cut off: ")
                                + button->text()));
    }
}

void checkOnScreen(QWidget *window)
{
    // The frame geometry includes the title bar, so the whole window must lie within the screen's
    // available area.
    QVERIFY2(window->screen()->availableGeometry().contains(window->frameGeometry()),
             qPrintable(QStringLiteral("%1 does not fit on the screen").arg(window->objectName())));
}

void saveScreenshot(QWidget *widget, const QString &name)
{
    // Pictures are only saved into the build tree for a person to look at; nothing compares them.
    const QString dir = QStringLiteral(LIFI_BINARY_DIR "/translation-screenshots");
    QDir().mkpath(dir);
    QVERIFY(widget->grab().save(QStringLiteral("%1/%2.png").arg(dir, name)));
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;

private slots:
    // Goes back to the source texts after each test, so no language leaks into the next one.
    void cleanup() { Translations::install(*qApp, kC); }

    // ---- which translation ----------------------------------------------------------------

    void languageChoice_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("used");
        QTest::newRow("French") << kFrench << "fr";
        QTest::newRow("French of Canada") << QStringList{"fr-CA"} << "fr";
        QTest::newRow("French, no country") << QStringList{"fr"} << "fr";
        QTest::newRow("German, then French") << QStringList{"de-DE", "fr-FR"} << "fr";
        QTest::newRow("an unknown name, then French") << QStringList{"zz-ZZ", "fr-BE"} << "fr";
        QTest::newRow("English before French") << QStringList{"en-GB", "fr-FR"} << "";
        QTest::newRow("English") << kEnglish << "";
        QTest::newRow("C") << kC << "";
        QTest::newRow("German only") << QStringList{"de-DE"} << "";
        QTest::newRow("none") << QStringList() << "";
    }
    void languageChoice()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, used);

        // From French, so that a choice of English has to take the French away again.
        QCOMPARE(Translations::install(*qApp, kFrench), QStringLiteral("fr"));
        QCOMPARE(Translations::install(*qApp, languages), used);
        QCOMPARE(MainInterface::tr("Quit LiFi Menu"),
                 used.isEmpty() ? QStringLiteral("Quit LiFi Menu")
                                : QStringLiteral("Quitter LiFi Menu"));
    }

    // Qt's own texts come in the same language: the password field's context menu.
    void qtTextsFollow_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("copy");
        QTest::newRow("French") << kFrench << "Cop&ier";
        QTest::newRow("English") << kEnglish << "&Copy";
        QTest::newRow("German, no translation of ours") << QStringList{"de-DE"} << "&Copy";
    }
    void qtTextsFollow()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, copy);
        // Qt's own French catalogue must be installed; without it this fails with a hint instead
        // of a confusing text mismatch.
        QVERIFY2(QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                                   + QStringLiteral("/qtbase_fr.qm")),
                 "Qt's translations are missing (Debian: qt6-translations-l10n)");

        Translations::install(*qApp, languages);
        QLineEdit field;
        std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts << action->text().section(u'\t', 0, 0);
        QVERIFY2(texts.contains(copy), qPrintable(texts.join(QStringLiteral(" | "))));
    }

    // ---- what is shown ------------------------------------------------------------------------

    void dialogs_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<TextMap>("texts");

        // The awkward name comes through unchanged: its %2 is not filled in a second time and its
        // & is not taken as a mnemonic.
        QTest::newRow("French: password prompt")
            << kFrench << "password"
            << TextMap{{"windowTitle", "Connexion à un réseau LiFi"},
                       {"titleTextField",
                        u"Le réseau «\u00a0Lab %2 & Café 100%\u00a0» nécessite "
                        u"un mot de passe."_s},
                       {"passwordLabel", u"Mot de passe\u00a0:"_s},
                       {"shwpswd", "&Afficher le mot de passe"},
                       {"checkSavePswd", "&Mémoriser ce mot de passe"},
                       {"cancelButton", "Annuler"},
                       {"joinButton", "&Rejoindre"},
                       {"accessible:password", "Mot de passe"},
                       {"accessible:showPassword", "Mot de passe"},
                       {"accessible:shwpswd", "Afficher le mot de passe"},
                       {"accessible:checkSavePswd", "Mémoriser ce mot de passe"}};
        QTest::newRow("French: disconnect question")
            << kFrench << "disconnect"
            << TextMap{{"windowTitle", "Déconnexion du réseau LiFi"},
                       {"titleTextField",
                        u"Voulez-vous vous déconnecter du réseau LiFi "
                        u"«\u00a0Lab %2 & Café 100%\u00a0»\u202f?"_s},
                       {"cancelButton", "Annuler"},
                       {"disconnectButton", "Se &déconnecter"}};
        QTest::newRow("French: tool missing") << kFrench << "error"
                                              << TextMap{{"windowTitle", "LiFi Menu"},
                                                         {"pswdTextField", kFrenchNotice},
                                                         {"quitButton", "&Quitter"}};
        QTest::newRow("French: header before the first poll")
            << kFrench << "header" << TextMap{{"statusTextField", u"LiFi\u00a0: déconnecté"_s}};

        // English and C must show the same texts, those written in the sources; the titles are
        // built from the Key constants around the name.
        for (const auto &[name, languages] : {std::pair{"English", kEnglish}, std::pair{"C", kC}}) {
            QTest::addRow("%s: password prompt", name)
                << languages << "password"
                << TextMap{
                       {"windowTitle", "Join LiFi network"},
                       {"titleTextField",
                        Key::Title::k_passwordPart1 + kAwkwardName + Key::Title::k_passwordPart2},
                       {"passwordLabel", "Password:"},
                       {"shwpswd", "&Show password"},
                       {"checkSavePswd", "&Remember this password"},
                       {"cancelButton", "Cancel"},
                       {"joinButton", "&Join"},
                       {"accessible:password", "Password"},
                       {"accessible:showPassword", "Password"},
                       {"accessible:shwpswd", "Show the password"},
                       {"accessible:checkSavePswd", "Remember this password"}};
            QTest::addRow("%s: disconnect question", name)
                << languages << "disconnect"
                << TextMap{{"windowTitle", "Disconnect LiFi network"},
                           {"titleTextField",
                            Key::Title::k_disconnect + kAwkwardName + Key::Title::k_question},
                           {"cancelButton", "Cancel"},
                           {"disconnectButton", "&Disconnect"}};
            QTest::addRow("%s: tool missing", name) << languages << "error"
                                                    << TextMap{{"windowTitle", "LiFi Menu"},
                                                               {"pswdTextField", kEnglishNotice},
                                                               {"quitButton", "&Quit"}};
            QTest::addRow("%s: header before the first poll", name)
                << languages << "header" << TextMap{{"statusTextField", Key::LiFiStates::k_Off}};
        }
    }
    void dialogs()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, kind);
        QFETCH(TextMap, texts);

        Translations::install(*qApp, languages);
        // Kept to the end of the test; destroying it closes the dialog.
        const Shown shown = show(kind);
        QVERIFY(shown.window);
        for (auto it = texts.cbegin(); it != texts.cend(); ++it)
            QCOMPARE(shownText(shown.window, it.key()), it.value());
    }

    void menu_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("disconnect");
        QTest::addColumn<QString>("quit");

        QTest::newRow("French, joined") << kFrench << QByteArray("ASSOCIATED\n")
                                        << u"LiFi\u00a0: connecté"_s << "Se déconnecter"
                                        << "Quitter LiFi Menu";
        QTest::newRow("French, joining") << kFrench << QByteArray("AUTHENTICATED\n")
                                         << u"LiFi\u00a0: connexion en cours"_s << "Se déconnecter"
                                         << "Quitter LiFi Menu";
        QTest::newRow("French, no link") << kFrench << QByteArray("DISASSOCIATED\n")
                                         << u"LiFi\u00a0: déconnecté"_s << "Se déconnecter"
                                         << "Quitter LiFi Menu";
        QTest::newRow("English, joined")
            << kEnglish << QByteArray("ASSOCIATED\n") << Key::LiFiStates::k_On << "Disconnect"
            << "Quit LiFi Menu";
        QTest::newRow("English, joining") << kEnglish << QByteArray("ASSOCIATION_REQUESTED\n")
                                          << Key::LiFiStates::k_Other << "Disconnect"
                                          << "Quit LiFi Menu";
        QTest::newRow("C, no link")
            << kC << QByteArray("DISASSOCIATED\n") << Key::LiFiStates::k_Off << "Disconnect"
            << "Quit LiFi Menu";
    }
    void menu()
    {
        QFETCH(QStringList, languages);
        QFETCH(QByteArray, reply);
        QFETCH(QString, header);
        QFETCH(QString, disconnect);
        QFETCH(QString, quit);

        Translations::install(*qApp, languages);
        // The tool is scripted before MainInterface is built, so its start-up commands get these
        // replies.
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, "[]");
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, reply);
        MainInterface ui;
        MenuController *c = ui.controller();
        QVERIFY(TestSupport::settle(c));
        // start() restarts the full interval, so no tick interferes with the one poll below.
        c->timer->start(); // no tick within the test
        // Captures stdout so the echoed reply does not clutter the test output.
        TestSupport::captureOutput(1, [&] {
            c->getStatus();
            QVERIFY(TestSupport::settle(c));
        });

        QCOMPARE(c->statusView->text(), header);
        // The header's item, which screen readers read, and the tray's tooltip say the same.
        QCOMPARE(c->headerMenuItem->text(), header);
        QCOMPARE(c->liFiItem->toolTip().section(u'\n', 0, 0), header);
        QCOMPARE(c->disconnnectMenuItem->text(), disconnect);
        // The quit item is the menu's last action.
        QCOMPARE(ui.menu()->actions().constLast()->text(), quit);
    }

    // What screen readers say of a row.
    void rowDescriptions_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("rssi");
        QTest::addColumn<QString>("encrypt");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QString>("description");

        QTest::newRow("French, open, joined")
            << kFrench << "92"
            << "NONE" << true << u"Réseau ouvert, signal\u00a0: excellent, connecté"_s;
        QTest::newRow("French, protected")
            << kFrench << "70"
            << "WPA2" << false << u"Réseau protégé, signal\u00a0: bon"_s;
        QTest::newRow("French, open") << kFrench << "50"
                                      << "NONE" << false << u"Réseau ouvert, signal\u00a0: moyen"_s;
        QTest::newRow("French, protected, joined")
            << kFrench << "25"
            << "WPA2" << true << u"Réseau protégé, signal\u00a0: faible, connecté"_s;
        QTest::newRow("French, very weak")
            << kFrench << "5"
            << "WPA2" << false << u"Réseau protégé, signal\u00a0: très faible"_s;
        QTest::newRow("English, open, joined")
            << kEnglish << "92"
            << "NONE" << true << "Open network, signal excellent, connected";
        QTest::newRow("English, protected") << kEnglish << "50"
                                            << "WPA2" << false << "Protected network, signal fair";
        QTest::newRow("C, protected") << kC << "5"
                                      << "WPA2" << false << "Protected network, signal very weak";
    }
    void rowDescriptions()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, rssi);
        QFETCH(QString, encrypt);
        QFETCH(bool, chosen);
        QFETCH(QString, description);

        Translations::install(*qApp, languages);
        NetworkRecord record;
        record.ssid = QStringLiteral("Atelier");
        // An RSSI that cannot be parsed counts as the weakest signal. The rows map 92 to
        // excellent, 70 to good, 50 to fair, 25 to weak and 5 to very weak.
        record.strength = NetworkRecord::parseStrength(rssi).value_or(NetworkRecord::k_weakest);
        record.isOpen = encrypt == QLatin1String("NONE");
        QCOMPARE(LiFiView::description(
                     record, chosen ? LiFiView::connectedNetwork : LiFiView::otherNetwork),
                 description);
    }

    // ---- the translation files ----------------------------------------------------------------

    void translationFilesAreComplete_data()
    {
        QTest::addColumn<QString>("path");
        const QStringList files = translationFiles();
        // The French file must be found, so an empty or wrong folder cannot pass with no rows at
        // all.
        QVERIFY(files.contains(QStringLiteral(LIFI_SOURCE_DIR "/translations/lifi-menu_fr.ts")));
        for (const QString &file : files)
            QTest::newRow(qPrintable(QFileInfo(file).fileName())) << file;
    }
    void translationFilesAreComplete()
    {
        QFETCH(QString, path);
        const TsFile ts = readTs(path);
        QVERIFY2(ts.error.isEmpty(), qPrintable(ts.error));
        QVERIFY(!ts.messages.isEmpty());
        const bool french = ts.language.startsWith(QLatin1String("fr"));
        // French puts a no-break space before these signs, a narrow one before ? ! ;, and a
        // no-break space inside « ».
        static const QRegularExpression looseSign(
            QStringLiteral("[^\u00a0]:|[^\u202f][?!;]|«[^\u00a0]|[^\u00a0]»|[\"']"));
        for (const Message &m : ts.messages) {
            const QByteArray what = (m.context + QStringLiteral(": ") + m.source).toUtf8();
            // Nothing unfinished, nothing left over from texts that are gone.
            QVERIFY2(m.type.isEmpty(), (what + " is " + m.type.toUtf8()).constData());
            for (const QString &form : m.forms) {
                QVERIFY2(!form.isEmpty(), (what + " has no translation").constData());
                // Every form must use the same placeholders as the source, and have a mnemonic
                // exactly when the source does.
                QVERIFY2(placeholders(form) == placeholders(m.source),
                         (what + " -> " + form.toUtf8() + ": other placeholders").constData());
                QVERIFY2(hasMnemonic(form) == hasMnemonic(m.source),
                         (what + " -> " + form.toUtf8() + ": mnemonic").constData());
                if (french)
                    QVERIFY2(!looseSign.match(form).hasMatch(),
                             (what + " -> " + form.toUtf8() + ": French punctuation").constData());
            }
        }
    }

    // Every text the program shows is in the translation files, and nothing else is: lupdate
    // run over the sources now would change no message.
    void translationFilesAreCurrent_data() { translationFilesAreComplete_data(); }
    // lupdate runs on a copy, so the checked-in file is never touched. -no-obsolete drops texts
    // that are gone, and no locations keeps line moves from counting as changes.
    void translationFilesAreCurrent()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        const QString copy = dir.filePath(QFileInfo(path).fileName());
        QVERIFY(QFile::copy(path, copy));
        QProcess lupdate;
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        lupdate.start(QStringLiteral(LIFI_LUPDATE_PATH),
                      {QStringLiteral("-silent"), QStringLiteral("-no-obsolete"),
                       QStringLiteral("-locations"), QStringLiteral("none"),
                       QStringLiteral(LIFI_SOURCE_DIR "/src"), QStringLiteral("-ts"), copy});
        QVERIFY(lupdate.waitForFinished(60000));
        // Merged channels, so a failure shows lupdate's own messages.
        QVERIFY2(lupdate.exitCode() == 0, lupdate.readAll().constData());

        const auto keys = [](const TsFile &ts) {
            QStringList found;
            for (const Message &m : ts.messages)
                found << m.key();
            found.sort();
            return found;
        };
        // Only message keys are compared, so changes in translations or order do not count.
        const TsFile current = readTs(path), updated = readTs(copy);
        QVERIFY2(updated.error.isEmpty(), qPrintable(updated.error));
        const QStringList have = keys(current), want = keys(updated);
        QStringList missing, extra;
        for (const QString &key : want)
            if (!have.contains(key))
                missing << key.section(u'\x1f', 0, 1).replace(u'\x1f', QLatin1String(": "));
        for (const QString &key : have)
            if (!want.contains(key))
                extra << key.section(u'\x1f', 0, 1).replace(u'\x1f', QLatin1String(": "));
        QVERIFY2(missing.isEmpty() && extra.isEmpty(),
                 qPrintable(QStringLiteral("run `cmake --build <build dir> --target "
                                           "update_translations` and translate; new: %1; gone: %2")
                                .arg(missing.join(QStringLiteral(" | ")),
                                     extra.join(QStringLiteral(" | ")))));
    }

    // ---- French windows hold their longer texts ------------------------------------------------

    void frenchWindowsFit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("password prompt") << "password";
        QTest::newRow("disconnect question") << "disconnect";
        QTest::newRow("tool missing") << "error";
    }
    // Waiting until the window is exposed lets its layout settle before sizes are checked against
    // the longer French texts.
    void frenchWindowsFit()
    {
        QFETCH(QString, kind);
        Translations::install(*qApp, kFrench);
        const Shown shown = show(kind);
        QVERIFY(QTest::qWaitForWindowExposed(shown.window));
        checkTextsFit(shown.window);
        checkOnScreen(shown.window);
        saveScreenshot(shown.window, QStringLiteral("fr-") + kind);
    }

    void frenchMenuFits()
    {
        Translations::install(*qApp, kFrench);
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        // Three networks fill the menu with rows, so its width is checked with real content.
        TestSupport::setReply(sandbox, Key::Beamctl::k_list,
                              R"([{"SSID":"Labo-Photon","RSSI":"50","Encrypt":"WPA2"},)"
                              R"({"SSID":"Café Lumière","RSSI":"60","Encrypt":"WPA2"},)"
                              R"({"SSID":"LiFi Guest","RSSI":"70","Encrypt":"NONE"}])");
        // "Connexion en cours" gives the longest header.
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "AUTHENTICATED\n");
        MainInterface ui;
        MenuController *c = ui.controller();
        QVERIFY(TestSupport::settle(c));
        c->timer->start(); // no tick within the test
        TestSupport::captureOutput(1, [&] {
            c->getStatus();
            c->getList();
            QVERIFY(TestSupport::settle(c));
        });
        // The header at its longest, with the Disconnect item shown as well.
        c->disconnnectMenuItem->setVisible(true);
        QCOMPARE(c->statusView->text(), u"LiFi\u00a0: connexion en cours"_s);

        QMenu *menu = ui.menu();
        // The menu is popped up near the screen's corner and waited for, so its actions have real
        // geometry.
        menu->popup(QPoint(40, 40));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY2(c->statusView->width() >= c->statusView->sizeHint().width(),
                 "the header is cut off");
        // An empty mask means no part of the header is cut away.
        QVERIFY2(c->statusView->mask().isEmpty(), "the header is clipped at the menu's top");
        checkTextsFit(c->statusView);
        checkOnScreen(menu);
        const QFontMetrics metrics(menu->font());
        for (QAction *action : menu->actions()) {
            if (!action->isVisible() || action->isSeparator() || action->text().isEmpty())
                continue;
            // Each visible item must be strictly wider than its text without the & signs, which
            // leaves room for the margins.
            QVERIFY2(menu->actionGeometry(action).width()
                         > metrics.horizontalAdvance(action->text().remove(u'&')),
                     qPrintable(action->text() + QStringLiteral(" is cut off")));
        }
        saveScreenshot(menu, QStringLiteral("fr-menu"));
        // Hidden before ui is destroyed at the end of the test.
        menu->hide();
    }
};

QTEST_MAIN(TestTranslations)
#include "test_translations.moc"
