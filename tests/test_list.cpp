// The network list: the tool's answer read into records, one row per name, the menu positions
// of the rows, what each row shows, and choosing a row with the mouse or the keyboard.
#include "app/MainInterface.h"
#include "core/ArrayDuplicate.h"
#include "core/LinkSession.h"
#include "core/ToolQueue.h"
#include "core/beamctl/NetworkRecord.h"
#include "core/beamctl/Protocol.h"
#include "support/TestSupport.h"
#include "system/Preferences.h"
#include "system/StoredKeys.h"
#include "ui/MenuController.h"
#include "ui/NetworkRows.h"
#include "ui/Texts.h"
#include "ui/nib/NibLoader.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/ImageView.h"
#include "ui/view/LiFiView.h"
#include "ui/view/ListMenuItem.h"
#include "ui/view/NameLabel.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMenu>
#include <QRandomGenerator>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWidgetAction>
#include <QtTest>

#include <memory>

namespace {
// A record as the tool writes it; "-" leaves a member out.
QJsonObject record(const QString &ssid, const QString &rssi, const QString &encrypt = "WPA2")
{
    // Each member is written as a JSON string; the default protection WPA2 makes records protected
    // unless told otherwise, and an empty string is kept as an empty member, unlike "-".
    QJsonObject object;
    if (ssid != QLatin1String("-"))
        object.insert(Key::Json::k_SSID, ssid);
    if (rssi != QLatin1String("-"))
        object.insert(Key::Json::k_RSSI, rssi);
    if (encrypt != QLatin1String("-"))
        object.insert(Key::Json::k_Encrypt, encrypt);
    return object;
}

// Serialised compactly, with no whitespace between tokens.
QByteArray toolText(const QJsonArray &records)
{
    return QJsonDocument(records).toJson(QJsonDocument::Compact);
}

// Each name becomes a protected record of strength 50, so the lists differ only in names and
// order.
QByteArray toolText(const QStringList &names)
{
    QJsonArray records;
    for (const QString &name : names)
        records.append(record(name, "50"));
    return toolText(records);
}

// The records the program reads from such a text.
NetworkList parsed(const QJsonArray &records)
{
    // Goes through the same text the tool would print, so the records get exactly the strength and
    // open flag the program computes; a text that does not parse stops the whole run through
    // qFatal rather than failing one test.
    const std::optional<NetworkList> list
        = NetworkRecord::listFromOutput(QString::fromUtf8(toolText(records)));
    if (!list)
        qFatal("not a list: %s", toolText(records).constData());
    return *list;
}

// "name:strength" entries; a bare name has no strength at all.
QJsonArray reports(const QStringList &entries)
{
    QJsonArray list;
    for (const QString &entry : entries) {
        // Only the first colon splits, so "A:-5" gives name A and strength "-5"; with no colon the
        // RSSI member is left out, which differs from an empty strength ("A:").
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        list.append(colon < 0 ? record(entry, "-")
                              : record(entry.left(colon), entry.mid(colon + 1)));
    }
    return list;
}

// Duplicate resolution done the long way: every pair of equal names marks its weaker report
// (the later one when they are equal), and the marked reports go.
NetworkList resolvedPairByPair(const NetworkList &list)
{
    // For each pair i < j with equal names, a.strength >= b.strength marks j, otherwise i;
    // strengths 30, 10, 50 mark 1 (30 against 10), 0 (30 against 50) and 1 again (10 against 50),
    // leaving only index 2.
    QList<qsizetype> marks;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const NetworkRecord &a = list.at(i);
        for (qsizetype j = i; j < list.size(); ++j) {
            const NetworkRecord &b = list.at(j);
            if (i != j && a.ssid == b.ssid)
                marks.append(a.strength >= b.strength ? j : i);
        }
    }
    // A report can be marked by several pairs; the repeats are dropped before the contains()
    // look-ups, which give the same answer either way.
    removeDuplicates(marks);
    NetworkList kept;
    // The reports that stay keep the tool's order.
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!marks.contains(i))
            kept.append(list.at(i));
    }
    return kept;
}

// Equality only: removeDuplicates has to look values up one by one.
struct Point
{
    int x;
    bool operator==(const Point &) const = default;
};
} // namespace

using Strength = std::optional<qint64>;
// Registering the type lets std::optional<qint64> be a test data column; an empty optional means
// that the text is not a strength.
Q_DECLARE_METATYPE(Strength)

class TestList : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    // Rebuilt by each init() and destroyed in cleanup(); c points into it and is valid only
    // between the two.
    std::unique_ptr<MainInterface> ui;
    MenuController *c = nullptr;

    QMenu *menu() const { return c->liFiMenu; }
    // The row items, top to bottom: what lies between the placeholder and the end of the list.
    QList<QAction *> rowItems() const
    {
        // Rows are found by position between the placeholder and the end separator; with the
        // placeholder at 2 and the separator at 6, mid(3, 3) gives the items at 3, 4 and 5.
        const QList<QAction *> actions = menu()->actions();
        const qsizetype from = actions.indexOf(c->liFiListMenuItem.data());
        const qsizetype to = actions.indexOf(c->listEndMenuItem.data());
        return actions.mid(from + 1, to - from - 1);
    }
    // value() gives a null pointer past the last row, so rowAt returns null and verifyRows can
    // name the missing row.
    QAction *rowItem(int index) const { return rowItems().value(index); }
    LiFiView *rowAt(int index) const
    {
        // A row must be a ListMenuItem whose view is a LiFiView; if either cast fails the result
        // is null.
        auto *item = qobject_cast<ListMenuItem *>(rowItem(index));
        return item ? qobject_cast<LiFiView *>(item->view()) : nullptr;
    }
    // Sets the reply the scripted tool gives to the list command, asks the controller for the
    // list, then waits for all queued work, so rows are checked only after the whole refresh.
    void build(const QByteArray &listOutput)
    {
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, listOutput);
        c->getList();
        QVERIFY(TestSupport::settle(c));
    }

    // The whole menu: header, disconnect item, the placeholder (shown only without rows), the
    // rows, then the separator and Quit.
    void verifyRows(const QStringList &names)
    {
        const int n = int(names.size());
        const QList<QAction *> actions = menu()->actions();
        // Five fixed items surround the rows: header, disconnect and placeholder before them,
        // separator and Quit after; three rows give eight actions.
        QCOMPARE(actions.size(), n + 5);
        QCOMPARE(actions.at(0), c->headerMenuItem.data());
        QCOMPARE(actions.at(1), c->disconnnectMenuItem.data());
        auto *placeholder = qobject_cast<ListMenuItem *>(actions.at(2));
        QVERIFY(placeholder);
        QCOMPARE(placeholder, c->liFiListMenuItem.data());
        QCOMPARE(placeholder->text(), Key::Value::k_defaultName);
        QVERIFY(!placeholder->view());
        // The placeholder stays in the menu when rows exist, only hidden, so the first row always
        // sits at index 3.
        QCOMPARE(placeholder->isVisible(), n == 0);
        for (int i = 0; i < n; ++i) {
            LiFiView *row = rowAt(i);
            QVERIFY2(row, qPrintable(QStringLiteral("no row %1").arg(i)));
            // The item carries the name too (for screen readers and hosts), as the row shows it,
            // never as a mnemonic.
            QCOMPARE(rowItem(i)->text(), NameLabel::shownName(names.at(i)).replace("&", "&&"));
            QCOMPARE(row->connectButton->text(), names.at(i));
            QCOMPARE(row->nameTextField->text(), names.at(i));
        }
        QVERIFY(actions.at(n + 3)->isSeparator());
        QCOMPARE(actions.at(n + 3), c->listEndMenuItem.data());
        QVERIFY(!actions.at(n + 4)->isSeparator());
        // The controller's count must agree with the rows actually in the menu.
        QCOMPARE(c->nbLiFiDisplay, qint64(n));
    }

    // Opens the menu at a fixed point and waits for its window, because the key clicks below are
    // sent to that window.
    void openMenu()
    {
        menu()->popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(menu()));
    }

    void pressUntilActive(Qt::Key key, QAction *item)
    {
        // At most ten presses: if the item can never become active the loop still ends, and the
        // QCOMPARE reports it.
        for (int press = 0; press < 10 && menu()->activeAction() != item; ++press)
            QTest::keyClick(menu()->windowHandle(), key);
        QCOMPARE(menu()->activeAction(), item);
    }

private slots:
    // Each test starts from an empty list and a disconnected status, with nothing chosen and an
    // empty tool log, so the start-up's commands are never among those a test checks.
    void init()
    {
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, "[]");
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "DISASSOCIATED\n");
        ui = std::make_unique<MainInterface>();
        c = ui->controller();
        QVERIFY(TestSupport::settle(c));
        // Stopping the timer keeps polls from rebuilding the menu between a test's steps.
        c->timer->stop();
        Preferences::setSelectedLiFi(QString());
        sandbox.clearToolLog();
    }
    void cleanup()
    {
        // What the event loop would have done between ticks, before the menu goes.
        QCoreApplication::sendPostedEvents();
        // Deferred deletes are flushed before and after the interface goes, so no row deleted
        // later outlives the menu or reaches the next init().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- reading the tool's answer ----------------------------------------------------------

    void badOutputGivesBarePlaceholder_data()
    {
        // Every row must end with the placeholder alone: an error text, nothing, text that is not
        // JSON, cut-off JSON, a tool that cannot start, a top-level value that is not an array, an
        // array holding a non-object, an empty array, or records none of which has a text SSID.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("toolMissing");
        QTest::newRow("no adapter") << Key::Beamctl::k_responceNoInterface.toUtf8() << false;
        QTest::newRow("no adapter without the newline")
            << QByteArray("LiFi interface not found") << false;
        QTest::newRow("empty output") << QByteArray() << false;
        QTest::newRow("not JSON") << QByteArray("SSID=LiFi-Office RSSI=92") << false;
        QTest::newRow("cut-off JSON") << QByteArray(R"([{"SSID":"A","RSSI":"50"})") << false;
        QTest::newRow("launch error") << QByteArray() << true;
        QTest::newRow("object") << QByteArray(R"({"SSID":"A","RSSI":"50","Encrypt":"NONE"})")
                                << false;
        QTest::newRow("bare string") << QByteArray(R"("LiFi-Office")") << false;
        QTest::newRow("number") << QByteArray("42") << false;
        QTest::newRow("one element, not an object") << QByteArray(R"(["LiFi-Office"])") << false;
        QTest::newRow("a record beside a number")
            << QByteArray(R"([{"SSID":"A","RSSI":"50"},7])") << false;
        QTest::newRow("empty array") << QByteArray("[]") << false;
        QTest::newRow("no record with a text name")
            << QByteArray(R"([{"RSSI":"50"},{"SSID":7,"RSSI":"60"},{"SSID":null}])") << false;
    }
    void badOutputGivesBarePlaceholder()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, toolMissing);
        // Three rows first, so that each bad answer is seen removing rows rather than leaving an
        // empty menu empty.
        build(toolText(QStringList{"A", "B", "C"}));
        verifyRows({"A", "B", "C"});

        if (toolMissing)
            sandbox.useTool(sandbox.path() + QStringLiteral("/no-such-tool"));
        build(output);
        verifyRows({});
    }

    // The usual answer is read straight from the text; every answer must give what a JSON
    // document of it gives, however it is written.
    void readingMatchesAJsonDocument_data()
    {
        QTest::addColumn<QString>("output");
        const auto row = [](const char *name, const QString &text) { QTest::newRow(name) << text; };
        row("compact",
            QString::fromUtf8(toolText(
                QJsonArray{record("A", "50", "NONE"), record("B", "-3"), record("C", "-")})));
        row("spread over lines", "[\r\n {\n  \"SSID\" : \"A\",\t\"RSSI\": \"7\"\n }\r\n]\n");
        row("members in any order, others beside",
            R"([{"Encrypt":"WPA2","x":"y","RSSI":"40","SSID":"A","password":"p"}])");
        // Records with no SSID are skipped rather than failing the list: here only the third gives
        // a record.
        row("no member we read", R"([{}, {"x":"y"}, {"SSID":"A"}])");
        row("empty array", "[]");
        row("empty array, spaced", " [ ] ");
        row("escaped quote in a name", "[{\"SSID\":\"a\\\"b\",\"RSSI\":\"5\"}]");
        row("escaped letter in a key", "[{\"SS\\u0049D\":\"A\",\"RSSI\":\"5\"}]");
        row("escaped letter in NONE", "[{\"SSID\":\"A\",\"Encrypt\":\"N\\u004fNE\"}]");
        row("a NUL in a name", "[{\"SSID\":\"a\\u0000b\"}]");
        row("a raw tab in a name", "[{\"SSID\":\"a\tb\"}]");
        row("a raw newline in a name", "[{\"SSID\":\"a\nb\"}]");
        row("accents and a symbol beyond the basic plane",
            QStringLiteral(u"[{\"SSID\":\"Caf\u00e9 \U0001F4A1\",\"RSSI\":\"9\"}]"));
        // With a repeated key, whichever one QJsonDocument keeps is the one the reader must keep.
        row("the name twice", R"([{"SSID":"A","SSID":"B","RSSI":"5"}])");
        row("the strength twice", R"([{"SSID":"A","RSSI":"5","RSSI":"90"}])");
        row("protection twice", R"([{"SSID":"A","Encrypt":"NONE","Encrypt":"WPA2"}])");
        row("a number for the strength", R"([{"SSID":"A","RSSI":50}])");
        row("null protection", R"([{"SSID":"A","Encrypt":null}])");
        row("a nested value beside", R"([{"SSID":"A","x":{"SSID":"B"},"y":[1,"2"]}])");
        // Syntax errors here and below must be treated by the reader exactly as QJsonDocument
        // treats them.
        row("a comma too many in the array", R"([{"SSID":"A"},])");
        row("a comma too many in a record", R"([{"SSID":"A",}])");
        row("text after the array", R"([{"SSID":"A"}] x)");
        row("a second array", R"([{"SSID":"A"}][])");
        row("no colon", R"([{"SSID" "A"}])");
        row("single quotes", "[{'SSID':'A'}]");
        row("a byte order mark first", QStringLiteral(u"\ufeff[{\"SSID\":\"A\"}]"));
        // QChar(0xd800) is a high surrogate with no low surrogate after it.
        row("a lone surrogate",
            QStringLiteral("[{\"SSID\":\"a") + QChar(0xd800) + QStringLiteral("b\"}]"));
        // A lone low surrogate in one name and an escape in another, so the surrogate handling and
        // the escape decoding meet in one answer.
        row("a byte that was not UTF-8, and an escape beside",
            QStringLiteral("[{\"SSID\":\"Caf") + QChar(0xdce9)
                + QStringLiteral("\"},{\"SSID\":\"\\u0041\"}]"));
        row("unclosed string", "[{\"SSID\":\"A");
        row("spaces that JSON does not know", QStringLiteral(u"[\u00a0{\"SSID\":\"A\"}]"));
    }
    void readingMatchesAJsonDocument()
    {
        QFETCH(QString, output);
        std::optional<NetworkList> expected;
        // A lone surrogate stands for a byte of the tool's that was not UTF-8: the document reads
        // it as the escape of the same surrogate, which it keeps.
        QString escaped;
        for (qsizetype i = 0; i < output.size(); ++i) {
            const QChar c = output.at(i);
            const bool pair
                = i + 1 < output.size() && c.isHighSurrogate() && output.at(i + 1).isLowSurrogate();
            if (pair)
                escaped += output.mid(i++, 2);
            else if (c.isSurrogate())
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(escaped.toUtf8(), &error);
        // Only a document whose top level is an array gives a list; any element that is not an
        // object then turns the whole answer into no list.
        if (error.error == QJsonParseError::NoError && document.isArray()) {
            expected = NetworkList();
            for (const QJsonValue &value : document.array()) {
                if (!value.isObject()) {
                    expected.reset();
                    break;
                }
                const QJsonObject object = value.toObject();
                // A record without a string SSID is skipped, not fatal.
                if (!object.value(Key::Json::k_SSID).isString())
                    continue;
                NetworkRecord r;
                r.ssid = object.value(Key::Json::k_SSID).toString();
                // An RSSI that is a string but does not parse becomes k_weakest; one that is
                // absent or not a string leaves the strength as a default-built NetworkRecord has
                // it.
                if (object.value(Key::Json::k_RSSI).isString())
                    r.strength
                        = NetworkRecord::parseStrength(object.value(Key::Json::k_RSSI).toString())
                              .value_or(NetworkRecord::k_weakest);
                const QJsonValue encrypt = object.value(Key::Json::k_Encrypt);
                // Open means no Encrypt member at all or a text equal to k_None; toString() of a
                // null or a number gives an empty text, so those count as protected.
                r.isOpen = encrypt.isUndefined() || encrypt.toString() == Key::Encrypt::k_None;
                expected->append(r);
            }
        }
        // Comparing optionals: both empty, or both holding lists equal record by record.
        QCOMPARE(NetworkRecord::listFromOutput(output), expected);
    }

    // A name is what the tool printed, byte for byte: bytes that are not UTF-8 are neither
    // replaced nor folded together, and such a name cannot be joined (it would not reach the tool,
    // the keychain or the preferences whole).
    void namesKeepTheBytesThatWereNotUtf8_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("escapeBeside"); // the list then goes to the full JSON parser
        QTest::addColumn<bool>("joinable"); // the first name
        // Two different Latin-1 bytes must give two different names; turning both into the
        // replacement character would merge them into one row.
        QTest::newRow("two Latin-1 letters")
            << QByteArray("Caf\xe9") << QByteArray("Caf\xe8") << false << false;
        QTest::newRow("the same, beside an escape")
            << QByteArray("Caf\xe9") << QByteArray("Caf\xe8") << true << false;
        // A raw invalid byte must not equal the valid UTF-8 of the replacement character.
        QTest::newRow("a byte and the replacement character")
            << QByteArray("Home\xfe") << QByteArray("Home\xef\xbf\xbd") << false << false;
        // An overlong slash must not decode to "/", and so must not equal "a/".
        QTest::newRow("an overlong slash")
            << QByteArray("a\xc0\xaf") << QByteArray("a/") << false << false;
        QTest::newRow("an encoded surrogate")
            << QByteArray("a\xed\xa0\x80") << QByteArray("a\xef\xbf\xbd") << true << false;
        QTest::newRow("a cut sequence")
            << QByteArray("a\xe2\x82") << QByteArray("a\xe2\x82\xac") << false << false;
        // Valid UTF-8 is the only joinable first name, and its name encodes back to the same
        // bytes.
        QTest::newRow("UTF-8 itself")
            << QByteArray("Caf\xc3\xa9") << QByteArray("Cafe") << false << true;
    }
    void namesKeepTheBytesThatWereNotUtf8()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, escapeBeside);
        QFETCH(bool, joinable);
        // Strengths 50 and 40 for the two names under test; the optional third record only changes
        // the way through the reader, and the checks look at the first two.
        const QByteArray text = "[{\"SSID\":\"" + first + "\",\"RSSI\":\"50\"},{\"SSID\":\""
            + second + "\",\"RSSI\":\"40\"}" + (escapeBeside ? R"(,{"SSID":"\u0041"})" : "") + "]";
        // decodeOutput turns the tool's bytes into the text listFromOutput reads; the two names
        // must still differ after both steps.
        const std::optional<NetworkList> records
            = NetworkRecord::listFromOutput(ToolQueue::decodeOutput(text));
        QVERIFY(records);
        QCOMPARE(records->size(), escapeBeside ? 3 : 2);
        QVERIFY(records->at(0).ssid != records->at(1).ssid);
        QCOMPARE(NetworkRecord::canBeJoined(records->at(0).ssid), joinable);
        // Through the whole list: two rows, not one.
        QCOMPARE(LinkSession::findDuplicatedSSID(*records).size(), records->size());
        if (joinable)
            QCOMPARE(records->at(0).ssid.toUtf8(), first);
    }

    void recordsWithoutTextNameAreDropped()
    {
        // No SSID and an array SSID give no row; an empty string is still a name and gives a row
        // with empty text.
        build(R"([{"RSSI":"90"},{"SSID":"A","RSSI":"50"},{"SSID":["B"]},{"SSID":"","RSSI":"1"}])");
        verifyRows({"A", ""});
    }

    void parseStrength_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Strength>("value");
        // The rows fix the syntax: one optional + or -, then ASCII digits only, no blanks, and the
        // full qint64 range, with overflow giving no value; 9223372036854775807 is read, one more
        // is not.
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        QTest::newRow("digits") << "70" << Strength(70);
        QTest::newRow("plus") << "+86" << Strength(86);
        QTest::newRow("minus") << "-3" << Strength(-3);
        QTest::newRow("minus zero") << "-0" << Strength(0);
        QTest::newRow("leading zeros") << "007" << Strength(7);
        QTest::newRow("largest") << "9223372036854775807" << Strength(max);
        QTest::newRow("smallest") << "-9223372036854775808" << Strength(min);
        QTest::newRow("above the range") << "9223372036854775808" << Strength();
        QTest::newRow("below the range") << "-9223372036854775809" << Strength();
        QTest::newRow("far above") << "99999999999999999999999" << Strength();
        QTest::newRow("empty") << "" << Strength();
        QTest::newRow("sign alone") << "-" << Strength();
        QTest::newRow("two signs") << "+-5" << Strength();
        QTest::newRow("blank before") << " 50" << Strength();
        QTest::newRow("blank after") << "50 " << Strength();
        QTest::newRow("decimal point") << "50.0" << Strength();
        QTest::newRow("exponent") << "5e1" << Strength();
        QTest::newRow("hexadecimal") << "0x32" << Strength();
        // Digits from other scripts, and the full-width ones below, give no value.
        QTest::newRow("other digits") << QString::fromUtf8("٥٠") << Strength();
        QTest::newRow("full-width digits") << QString::fromUtf8("５０") << Strength();
    }
    void parseStrength()
    {
        QFETCH(QString, text);
        QFETCH(Strength, value);
        QCOMPARE(NetworkRecord::parseStrength(text), value);
    }

    // ---- one row per name --------------------------------------------------------------------

    void findDuplicatedSSID_data()
    {
        // Survivors are indexes into the parsed list, in order: each name keeps its strongest
        // report at that report's own position, and a tie keeps the earlier one.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QList<int>>("survivors");
        QTest::newRow("40 then 70") << QStringList{"A:40", "A:70"} << QList<int>{1};
        QTest::newRow("70 and 70") << QStringList{"A:70", "A:70"} << QList<int>{0};
        QTest::newRow("30, 10, 50") << QStringList{"A:30", "A:10", "A:50"} << QList<int>{2};
        // A keeps index 0 (50 against 10) and B index 3 (50 against 10), so the rows come in the
        // order A, B.
        QTest::newRow("A 50, B 10, A 10, B 50")
            << QStringList{"A:50", "B:10", "A:10", "B:50"} << QList<int>{0, 3};
        // Names are compared case by case: A and a are two networks.
        QTest::newRow("names differing in case") << QStringList{"A:10", "a:50"} << QList<int>{0, 1};
        QTest::newRow("9 against 10") << QStringList{"A:9", "A:10"} << QList<int>{1};
        QTest::newRow("10 against 9") << QStringList{"A:10", "A:9"} << QList<int>{0};
        QTest::newRow("-5 against -7") << QStringList{"A:-5", "A:-7"} << QList<int>{0};
        QTest::newRow("-5 against 3") << QStringList{"A:-5", "A:3"} << QList<int>{1};
        // "+86" and "086" both read as 86, a tie, so the first report stays.
        QTest::newRow("same number, other spelling")
            << QStringList{"A:+86", "A:086"} << QList<int>{0};
        QTest::newRow("no repeats") << QStringList{"C:1", "A:2", "B:3"} << QList<int>{0, 1, 2};
        QTest::newRow("one record") << QStringList{"A:5"} << QList<int>{0};
        // A record with no RSSI loses even to -900.
        QTest::newRow("missing strength is the weakest")
            << QStringList{"A", "A:-900"} << QList<int>{1};
        // A strength that does not parse loses even to one above the qint64 minimum.
        QTest::newRow("malformed strength is the weakest")
            << QStringList{"A:strong", "A:-9223372036854775807"} << QList<int>{1};
        // Two weakest reports tie, and the first stays.
        QTest::newRow("weakest ties keep the first") << QStringList{"A:x", "A"} << QList<int>{0};
        QTest::newRow("empty list") << QStringList{} << QList<int>{};
    }
    void findDuplicatedSSID()
    {
        QFETCH(QStringList, entries);
        QFETCH(QList<int>, survivors);
        const NetworkList list = parsed(reports(entries));
        NetworkList expected;
        for (int i : survivors)
            expected.append(list.at(i));
        // The controller and the pair-by-pair version must both give the listed survivors, so the
        // reference used in the random test is itself checked here.
        QCOMPARE(c->findDuplicatedSSID(list), expected);
        QCOMPARE(resolvedPairByPair(list), expected);
    }

    void findDuplicatedSSIDMatchesPairByPair()
    {
        const QStringList names{"A", "B", "C", "a", "A "};
        const QStringList strengths{"-5", "0", "9", "10", "70", "+70", "070", "", "x", "-"};
        // The fixed seed makes every run build the same 400 lists; the names include a and "A "
        // for case and trailing blanks, the strengths an empty text, a word and an absent member
        // ("-").
        QRandomGenerator random(20240611);
        for (int round = 0; round < 400; ++round) {
            QJsonArray list;
            // Sizes run from 0 to 29, so empty lists are covered too.
            const int size = random.bounded(0, 30);
            for (int i = 0; i < size; ++i) {
                list.append(record(names.at(random.bounded(int(names.size()))),
                                   strengths.at(random.bounded(int(strengths.size()))),
                                   QString::number(i)));
            }
            const NetworkList records = parsed(list);
            QCOMPARE(c->findDuplicatedSSID(records), resolvedPairByPair(records));
        }
    }

    void removeDuplicates_data()
    {
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QList<int>>("kept");
        // First occurrences stay, in their order: 3, 1, 3, 2, 1 keeps 3, 1, 2.
        QTest::newRow("3, 1, 3, 2, 1") << QList<int>{3, 1, 3, 2, 1} << QList<int>{3, 1, 2};
        QTest::newRow("empty") << QList<int>{} << QList<int>{};
        QTest::newRow("all equal") << QList<int>{4, 4, 4} << QList<int>{4};
        QTest::newRow("no repeats") << QList<int>{5, 2, 9} << QList<int>{5, 2, 9};
    }
    // The same rows run on three element types: ints in a QList, Points in a std::vector that can
    // only be compared for equality, and texts.
    void removeDuplicates()
    {
        QFETCH(QList<int>, values);
        QFETCH(QList<int>, kept);

        // The leading :: picks the free function over this test slot of the same name.
        QList<int> hashed = values;
        ::removeDuplicates(hashed);
        QCOMPARE(hashed, kept);

        std::vector<Point> compared;
        for (int v : values)
            compared.push_back({v});
        ::removeDuplicates(compared);
        QList<int> comparedValues;
        for (const Point &p : compared)
            comparedValues.append(p.x);
        QCOMPARE(comparedValues, kept);

        // QString(v, 'x') gives a text of v letters, so each number maps to its own text: 3
        // becomes "xxx".
        QStringList texts;
        for (int v : values)
            texts.append(QString(v, QLatin1Char('x')));
        ::removeDuplicates(texts);
        QStringList keptTexts;
        for (int v : kept)
            keptTexts.append(QString(v, QLatin1Char('x')));
        QCOMPARE(texts, keptTexts);
    }

    // ---- the menu positions ------------------------------------------------------------------

    void threeThenOneThenNoneThenNoAdapter()
    {
        // Repeated names come once, with their strongest report, in the tool's order.
        QJsonArray three = reports({"LiFi-Office:92", "Labo:50", "LiFi-Office:30", "Atelier:25"});
        // LiFi-Office keeps its 92 report, not 30, and stays first, where the tool first named it.
        build(toolText(three));
        verifyRows({"LiFi-Office", "Labo", "Atelier"});
        // 92 lies in the top band, from 86 up.
        QCOMPARE(rowAt(0)->signalImageView->imageName(), Key::PictureName::k_Wifi_100);

        build(toolText(QStringList{"Warehouse"}));
        verifyRows({"Warehouse"});
        build("[]");
        verifyRows({});
        // A second empty answer in a row must leave the placeholder alone, with no second one
        // added.
        build("[]");
        verifyRows({});
        build(toolText(QStringList{"A", "B"}));
        verifyRows({"A", "B"});
        // The error text removes the rows as an empty list does, and rows come back after it.
        build(Key::Beamctl::k_responceNoInterface.toUtf8());
        verifyRows({});
        build(toolText(QStringList{"D", "E", "F", "G"}));
        verifyRows({"D", "E", "F", "G"});
        // A network that moves in the tool's order moves in the menu.
        build(toolText(QStringList{"G", "E", "D", "F"}));
        verifyRows({"G", "E", "D", "F"});
    }

    void rowButton_data()
    {
        QTest::addColumn<QJsonObject>("network");
        QTest::addColumn<QString>("title");
        // tag is 2 for an open network and 1 for a protected one, always paired with a hidden
        // padlock for the open ones.
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("padlockHidden");
        // An Encrypt that is a number or null counts as protected, like every text other than the
        // exact upper-case NONE; only an absent member counts as open too.
        QJsonObject notText = record("Lab", "50");
        notText.insert(Key::Json::k_Encrypt, 5);
        QJsonObject null = record("Lab", "50");
        null.insert(Key::Json::k_Encrypt, QJsonValue::Null);

        QTest::newRow("NONE") << record("LiFi Guest", "70", "NONE") << "LiFi Guest" << 2 << true;
        QTest::newRow("no Encrypt") << record("LiFi Guest", "70", "-") << "LiFi Guest" << 2 << true;
        QTest::newRow("WPA2") << record("LiFi-Office", "92") << "LiFi-Office" << 1 << false;
        QTest::newRow("none in lower case") << record("Lab", "50", "none") << "Lab" << 1 << false;
        QTest::newRow("empty Encrypt") << record("Lab", "50", "") << "Lab" << 1 << false;
        QTest::newRow("Encrypt a number") << notText << "Lab" << 1 << false;
        QTest::newRow("Encrypt null") << null << "Lab" << 1 << false;
        // Blanks, quotes, an entity, a backslash sequence and tags must reach the title unchanged.
        const QString odd = QStringLiteral("  Café \"Lumière\" <b>&amp; \\n ");
        QTest::newRow("blanks, quotes, markup") << record(odd, "60", "NONE") << odd << 2 << true;
    }
    void rowButton()
    {
        QFETCH(QJsonObject, network);
        QFETCH(QString, title);
        QFETCH(int, tag);
        QFETCH(bool, padlockHidden);
        build(toolText(QJsonArray{network}));
        verifyRows({title});
        const LiFiView *row = rowAt(0);
        QCOMPARE(row->connectButton->property("tag").toInt(), tag);
        QCOMPARE(row->padlockImageView->isHidden(), padlockHidden);
        // Qt shows a tooltip that looks like markup as rich text, so a raw "<b>" there would bold
        // part of the name.
        QVERIFY(!row->connectButton->toolTip().contains(QLatin1String("<b>")));
    }

    void signalBands_data()
    {
        QTest::addColumn<QJsonObject>("network");
        QTest::addColumn<QString>("image");
        // Band edges: up to 10 is the empty icon, 11 to 35 a quarter, 36 to 65 half, 66 to 85
        // three quarters, 86 and up full; 35 shows 25 and 36 shows 50. Zero, negatives and
        // anything that is not a strength show the empty icon, 250 the full one.
        const struct
        {
            const char *rssi;
            const QString &image;
        } bands[] = {
            {"10", Key::PictureName::k_Wifi_0},    {"11", Key::PictureName::k_Wifi_25},
            {"35", Key::PictureName::k_Wifi_25},   {"36", Key::PictureName::k_Wifi_50},
            {"65", Key::PictureName::k_Wifi_50},   {"66", Key::PictureName::k_Wifi_75},
            {"85", Key::PictureName::k_Wifi_75},   {"86", Key::PictureName::k_Wifi_100},
            {"0", Key::PictureName::k_Wifi_0},     {"-3", Key::PictureName::k_Wifi_0},
            {"250", Key::PictureName::k_Wifi_100}, {"+86", Key::PictureName::k_Wifi_100},
            {"", Key::PictureName::k_Wifi_0},      {"86.5", Key::PictureName::k_Wifi_0},
            {"-", Key::PictureName::k_Wifi_0},
        };
        for (const auto &band : bands) {
            QTest::addRow("strength \"%s\"", band.rssi)
                << record("A", QString::fromLatin1(band.rssi)) << band.image;
        }
        // A strength given as a JSON number is not read, and shows the empty icon.
        QJsonObject number = record("A", "-");
        number.insert(Key::Json::k_RSSI, 90);
        QTest::newRow("strength as a JSON number") << number << Key::PictureName::k_Wifi_0;
    }
    void signalBands()
    {
        QFETCH(QJsonObject, network);
        QFETCH(QString, image);
        // A row built from its layout alone, outside any menu, so only adaptView sets its icon.
        std::unique_ptr<LiFiView> row(NibLoader::view<LiFiView>());
        row->bindOutlets();
        row->adaptView(parsed(QJsonArray{network}).at(0));
        QCOMPARE(row->signalImageView->imageName(), image);
    }

    void checkMarkOnChosenRowOnly_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: the key is absent
        QTest::addColumn<QString>("checked"); // null: no row
        // Matching is exact: case and trailing blanks count, so lifi-office marks only the
        // lower-case row.
        QTest::newRow("chosen network") << QVariant("LiFi Guest") << "LiFi Guest";
        QTest::newRow("one of two names differing in case")
            << QVariant("lifi-office") << "lifi-office";
        QTest::newRow("other case") << QVariant("LIFI GUEST") << QString();
        QTest::newRow("trailing blank") << QVariant("LiFi Guest ") << QString();
        QTest::newRow("nothing chosen") << QVariant("") << QString();
        QTest::newRow("key absent") << QVariant() << QString();
        QTest::newRow("network not in range") << QVariant("Elsewhere") << QString();
    }
    void checkMarkOnChosenRowOnly()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, checked);
        if (stored.isValid())
            Preferences::setSelectedLiFi(stored.toString());
        else {
            // The key is removed from the settings file itself and the preferences reloaded, so
            // the test sees an absent key rather than an empty one.
            QSettings(Preferences::fileName(), QSettings::IniFormat)
                .remove(Key::Value::k_selectedLiFi);
            Preferences::reload();
        }
        const QStringList names{"LiFi-Office", "lifi-office", "LiFi Guest"};
        build(toolText(names));
        verifyRows(names);
        // Each mark shows exactly when its row's name equals the expected one; with a null
        // expected no name matches and every mark is hidden.
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(!rowAt(i)->checkImageView->isHidden(), names.at(i) == checked);
    }

    void columnsLineUp()
    {
        // Hidden check marks and padlocks keep their place.
        Preferences::setSelectedLiFi(QStringLiteral("Open"));
        // Protected with no check, Open with a check and no padlock, and a long name, so every
        // column has a hidden view in some row.
        build(toolText(QJsonArray{record("Protected", "92"), record("Open", "40", "NONE"),
                                  record("A much longer network name", "10")}));
        openMenu();
        // Left edges are measured in menu coordinates, so rows at different heights compare by x
        // alone.
        const auto left = [this](QWidget *widget) { return widget->mapTo(menu(), QPoint()).x(); };
        for (int index : {1, 2}) {
            const LiFiView *row = rowAt(index);
            const LiFiView *first = rowAt(0);
            QCOMPARE(left(row->checkImageView), left(first->checkImageView));
            QCOMPARE(left(row->nameTextField), left(first->nameTextField));
            QCOMPARE(left(row->padlockImageView), left(first->padlockImageView));
            QCOMPARE(left(row->signalImageView), left(first->signalImageView));
        }
        // The hidden views the alignment is checked against: the first row's check and the second
        // row's padlock.
        QVERIFY(rowAt(0)->checkImageView->isHidden() && rowAt(1)->padlockImageView->isHidden());
    }

    // ---- choosing a row ----------------------------------------------------------------------

    void rowChosenByClickOrKeys_data()
    {
        QTest::addColumn<bool>("fromKeyboard");
        QTest::newRow("click") << false;
        QTest::newRow("arrow keys, then Enter") << true;
    }
    void rowChosenByClickOrKeys()
    {
        QFETCH(bool, fromKeyboard);
        // Three rows with the open LiFi Guest in the middle; pressing down to the last row and up
        // once reaches the middle from whichever item was active when the menu opened.
        build(toolText(QJsonArray{record("LiFi-Office", "92"), record("LiFi Guest", "70", "NONE"),
                                  record("Atelier", "25", "NONE")}));
        openMenu();
        ConnectButton *guest = rowAt(1)->connectButton;
        if (fromKeyboard) {
            pressUntilActive(Qt::Key_Down, rowItem(2));
            QTest::keyClick(menu()->windowHandle(), Qt::Key_Up);
            QCOMPARE(menu()->activeAction(), rowItem(1));
            // Keyboard focus on a row item highlights its button alone.
            QVERIFY(guest->isHighlighted());
            QVERIFY(!rowAt(0)->connectButton->isHighlighted());
            QVERIFY(!rowAt(2)->connectButton->isHighlighted());
            QTest::keyClick(menu()->windowHandle(), Qt::Key_Return);
        } else {
            QTest::mouseClick(guest, Qt::LeftButton);
        }
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(Preferences::selectedLiFi(), QStringLiteral("LiFi Guest"));
        // LiFi Guest is open, so the connect carries the name with no password.
        QVERIFY(sandbox.toolCommands().contains(
            QStringList{Key::Beamctl::k_connect, QStringLiteral("LiFi Guest")}));
        // The refresh that the choice ran moved the check mark: the menu shows it when it opens
        // again.
        verifyRows({"LiFi-Office", "LiFi Guest", "Atelier"});
        openMenu();
        QVERIFY(!rowAt(1)->checkImageView->isHidden());
        QVERIFY(rowAt(0)->checkImageView->isHidden());
    }

    void bareListItemHandsItselfOn()
    {
        // A bare placeholder triggered from the keyboard reaches the controller as itself.
        build("[]");
        openMenu();
        // The placeholder is shown here because the list is empty, so the keys can reach it.
        pressUntilActive(Qt::Key_Down, c->liFiListMenuItem);
        QTest::keyClick(menu()->windowHandle(), Qt::Key_Return);
        QVERIFY(TestSupport::settle(c));
        QCOMPARE(Preferences::selectedLiFi(), QString());
        QVERIFY(!sandbox.toolCommands().contains(QStringList{Key::Beamctl::k_connect}));
    }

    // ---- size ----------------------------------------------------------------------------------

    // An open menu that shows no network yet takes its rows at once, and is fitted to the screen
    // again if they make it too long: it scrolls.
    void anOpenMenuStaysOnTheScreen()
    {
        build("[]");
        openMenu();
        QStringList many;
        for (int i = 0; i < 120; ++i)
            many << QStringLiteral("Far-%1").arg(i);
        // The rows arrive while the menu is open, so they go into a menu already on the screen.
        build(toolText(many));
        QVERIFY(menu()->isVisible());
        const QRect screen = menu()->screen()->availableGeometry();
        // The bottom edge must stay inside the available area; the message gives both values when
        // it does not.
        QVERIFY2(
            menu()->geometry().bottom() <= screen.bottom(),
            qPrintable(
                QStringLiteral("%1 > %2").arg(menu()->geometry().bottom()).arg(screen.bottom())));
        verifyRows(many);
        menu()->hide();
    }

    void tenThousandNetworks()
    {
        // Every name twice: odd names are strongest (20) in the first half, even names (90) in the
        // second. A menu shows at most 200 rows: the strongest, in the tool's order, so the first
        // 200 even names.
        QJsonArray list;
        QStringList odd, even;
        for (int i = 0; i < 10000; ++i) {
            const QString name = QStringLiteral("net-%1").arg(i, 5, 10, QLatin1Char('0'));
            (i % 2 ? odd : even).append(name);
            list.append(record(name, "20"));
        }
        // The second half repeats every name in order: even names at 90, odd ones at 5, so even
        // names keep their second report and odd names their first, at 20.
        for (int i = 0; i < 10000; ++i)
            list.append(record(list.at(i)[Key::Json::k_SSID].toString(), i % 2 ? "5" : "90"));
        QElapsedTimer clock;
        clock.start();
        build(toolText(list));
        qInfo("rows from 20000 records built in %lld ms", clock.elapsed());
        // The 200 rows are the reports at 90, all even names; the first 200 of them, in the tool's
        // order, are net-00000 to net-00398.
        verifyRows(even.mid(0, 200));
        QCOMPARE(rowAt(0)->signalImageView->imageName(), Key::PictureName::k_Wifi_100);
        QCOMPARE(rowAt(199)->signalImageView->imageName(), Key::PictureName::k_Wifi_100);

        // 100 strong networks leave 100 rows to the next strongest, the first ones among equals;
        // all stay in the tool's order.
        QJsonArray mixed;
        QStringList expected;
        int middling = 0;
        // Every third name is strong (80), 100 in all; the others below 200 are at 30 and beat
        // those above at 10, and because of the short-circuit middling counts only them, so the
        // first 100 fill the rows left.
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("mix-%1").arg(i, 3, 10, QLatin1Char('0'));
            const bool strong = i % 3 == 0;
            mixed.append(record(name, strong ? "80" : i < 200 ? "30" : "10"));
            if (strong || (i < 200 && middling++ < 100))
                expected << name;
        }
        build(toolText(mixed));
        verifyRows(expected);

        clock.restart();
        // Removing the 200 rows is timed too; both times are printed, not checked.
        build("[]");
        qInfo("and removed in %lld ms", clock.elapsed());
        verifyRows({});
    }

    void longAndStrangeNames()
    {
        // A 100 KiB name, one full of control characters, a right-to-left name and one holding a
        // direction override sit beside a plain name.
        const QString huge = QString(100 * 1024, QLatin1Char('w'));
        const QString control = QStringLiteral("a\nb\tc") + QChar(0x01) + QChar(0x7f) + QChar(0x85)
            + QChar(0x2028) + QStringLiteral("d");
        const QString hebrew = QString::fromUtf8("רשת האור");
        const QString mixed
            = QString::fromUtf8("شبكة LiFi ") + QChar(0x202e) + QStringLiteral("exe.txt");
        const QStringList names{huge, control, hebrew, mixed, QStringLiteral("LiFi Guest")};
        QElapsedTimer clock;
        clock.start();
        build(toolText(names));
        verifyRows(names);
        openMenu();
        QTest::qWait(50);
        // The menu stays a menu: no wider than half the screen, and drawn in good time.
        QVERIFY2(menu()->width() <= menu()->screen()->availableGeometry().width() / 2,
                 qPrintable(QString::number(menu()->width())));
        // The huge name is cut in its label and its tooltip stays under 2000 characters, while the
        // plain name shows whole; both rows still share one width.
        QVERIFY(rowAt(0)->nameTextField->isElided());
        QVERIFY(rowAt(0)->connectButton->toolTip().size() < 2000);
        QVERIFY(!rowAt(4)->nameTextField->isElided());
        QCOMPARE(rowAt(0)->width(), rowAt(4)->width());
        // The time covers building the rows, opening the menu and the 50 ms wait.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void displayText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "LiFi Guest" << 20 << "LiFi Guest";
        // Each control character, C1 control, line separator or direction override becomes one
        // replacement character; right-to-left letters stay.
        const QChar mark = QChar::ReplacementCharacter;
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x01") + QChar(0x7f) << 20
                                            << QStringLiteral("a%1b%1c%1%1").arg(mark);
        QTest::newRow("C1 control and line separator") << QChar(0x85) + QStringLiteral("x")
                + QChar(0x2028) << 20 << QStringLiteral("%1x%1").arg(mark);
        QTest::newRow("direction override")
            << QStringLiteral("LiFi") + QChar(0x202e) + QStringLiteral("eciffO") << 20
            << QStringLiteral("LiFi%1eciffO").arg(mark);
        QTest::newRow("right-to-left text kept")
            << QString::fromUtf8("רשת האור") << 20 << QString::fromUtf8("רשת האור");
        // Past the limit the text keeps limit characters and gains an ellipsis: abcdef with 3
        // gives abc….
        QTest::newRow("cut") << "abcdef" << 3 << QString::fromUtf8("abc…");
        // The emoji takes code units 2 and 3; a cut at 3 would split it, so the cut falls at 2 and
        // only ab stays.
        QTest::newRow("cut before a surrogate pair")
            << QString::fromUtf8("ab😀c") << 3 << QString::fromUtf8("ab…");
        // A text exactly at the limit shows whole, with no ellipsis.
        QTest::newRow("exactly the limit") << "abc" << 3 << "abc";
    }
    void displayText()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, shown);
        QCOMPARE(NameLabel::displayText(text, limit), shown);
    }
};

// QTEST_MAIN builds a full application, which the menus, key clicks and screens need.
QTEST_MAIN(TestList)
#include "test_list.moc"
