// What the program keeps mapped at rest: the pages of code and constants that it gives back, and
// that everything it had written stays as it was.
#include "platform/ResidentPages.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>
#include <functional>

namespace {

// Written at run time: a writable segment's.
int written = 0;
// Pointers the loader fills in at start (the table is made read-only after that): they live in
// a writable segment's pages too, which must not be given back.
const char *const relocated[] = {"first", "second", "third"};

class Named : public QObject
{
    Q_OBJECT
};

} // namespace

class TestMemory : public QObject
{
    Q_OBJECT
private slots:
    void codeAndConstantsGoAndComeBackUnchanged()
    {
#ifndef Q_OS_LINUX
        QSKIP("pages are given back on Linux only");
#endif
        // Some of Qt in use first, so that its pages are mapped.
        const QJsonDocument before = QJsonDocument::fromJson(R"({"SSID": "Mapped", "RSSI": "40"})");
        QCOMPARE(before.object().value("SSID").toString(), QStringLiteral("Mapped"));
        written = 41;
        const std::function<int(int)> next = [](int value) { return value + 1; };
        const qint64 mapped = TestSupport::residentFileKb();
        QVERIFY(mapped > 0);

        const qint64 given = ResidentPages::trim();
        const qint64 left = TestSupport::residentFileKb();
        QVERIFY2(given > 0, "nothing was given back");
        // Most of what the libraries had mapped is gone from this process.
        QVERIFY2(left < mapped / 2,
                 qPrintable(QStringLiteral("%1 kB of %2").arg(left).arg(mapped)));

        // What was written stays; code and constants come back as they were.
        QCOMPARE(written, 41);
        QCOMPARE(next(written), 42);
        volatile int which = 1; // read from the table, not folded into a constant
        QCOMPARE(std::strcmp(relocated[which], "second"), 0);
        Named named;
        QCOMPARE(named.metaObject()->className(), "Named");
        QCOMPARE(QJsonDocument::fromJson(before.toJson()).object().value("RSSI").toString(),
                 QStringLiteral("40"));
        QVERIFY(QRegularExpression(QStringLiteral("^Map+ed$"))
                    .match(QStringLiteral("Mapped"))
                    .hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestMemory)
#include "test_memory.moc"
