// Where the program's own menu opens on a tray click: at the icon, beside its panel and never
// over it, whatever place the host sends (device pixels on a scaled desktop, a point relative
// to the icon) and wherever the pointer is (on the icon after a click; anywhere after a
// keyboard's activation). The screens are described here; the real display's are tried in the
// end-to-end panel suite.
#include "ui/MenuPlacement.h"

#include <QtTest>

#include <optional>

using Screen = MenuPlacement::Screen;
using Screens = QList<Screen>;
// Registered so the host's point can be a data column; an empty optional is a host that sends no
// point.
Q_DECLARE_METATYPE(std::optional<QPoint>)

namespace {
const QRect kWide(0, 0, 1280, 800);
const QSize kMenu(200, 150);

// Builds a Screen from its geometry, the area left by panels, and its device pixel ratio, in the
// order of Screen's fields.
Screen screen(QRect geometry, QRect available, qreal ratio = 1.0)
{
    return {geometry, available, ratio};
}
} // namespace

class TestPlacement : public QObject
{
    Q_OBJECT
private slots:
    void theMenuOpensAtTheIconBesideItsPanel_data()
    {
        QTest::addColumn<Screens>("screens");
        QTest::addColumn<std::optional<QPoint>>("host");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QSize>("menu");
        QTest::addColumn<QPoint>("expected");

        // The top panel is the 24 pixels above the available area, and the bottom panel is 800 -
        // 756 = 44 pixels.
        const Screens topPanel{screen(kWide, QRect(0, 24, 1280, 776))};
        const Screens bottomPanel{screen(kWide, QRect(0, 0, 1280, 756))};
        const Screens noStrut{screen(kWide, kWide)};
        // 2560x1600 device pixels at a scale of 2, a panel of 44 device pixels at the bottom.
        const Screens scaled{screen(QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 778), 2.0)};

        // The menu at x 1150 would end at 1350, past 1280, so it moves left to 1280 - 200 = 1080
        // and sits just under the panel at y 24.
        QTest::newRow("MATE: (0,25), the pointer on the icon at the top right")
            << topPanel << std::optional(QPoint(0, 25)) << QPoint(1150, 12) << kMenu
            << QPoint(1080, 24);
        // (1800,1580) halves to (900,790), which lies below the available bottom of 778. The menu
        // therefore ends there: 778 - 150 = 628. The pointer's place does not change this, as the
        // keyboard row shows.
        QTest::newRow("Plasma at a scale of 2: device pixels")
            << scaled << std::optional(QPoint(1800, 1580)) << QPoint(902, 791) << kMenu
            << QPoint(900, 628);
        QTest::newRow("Plasma at a scale of 2, activated from the keyboard")
            << scaled << std::optional(QPoint(1800, 1580)) << QPoint(300, 300) << kMenu
            << QPoint(900, 628);
        QTest::newRow("a bottom panel: the menu ends where it starts")
            << bottomPanel << std::optional(QPoint(900, 770)) << QPoint(905, 780) << kMenu
            << QPoint(900, 606);
        QTest::newRow("a point in mid-screen, the pointer on the panel")
            << topPanel << std::optional(QPoint(300, 200)) << QPoint(600, 10) << kMenu
            << QPoint(600, 24);
        // The point is dropped and the pointer is used: x 1200 is clamped to 1080, and y is placed
        // above the panel at 756 - 150 = 606.
        QTest::newRow("a point off every screen even in device pixels")
            << bottomPanel << std::optional(QPoint(5000, 5000)) << QPoint(1200, 790) << kMenu
            << QPoint(1080, 606);
        QTest::newRow("an XEmbed tray: no point, the pointer at the top right")
            << noStrut << std::optional<QPoint>() << QPoint(1250, 10) << kMenu << QPoint(1080, 10);
        QTest::newRow("no panel at all: below and right of the pointer")
            << noStrut << std::optional<QPoint>() << QPoint(640, 400) << kMenu << QPoint(640, 400);
        // The menu does not fit right of or below (1200,700), so it turns over to end at the
        // pointer: (1000,550), not clamped to 1080.
        QTest::newRow("no panel, near the bottom right corner: turned over")
            << noStrut << std::optional<QPoint>() << QPoint(1200, 700) << kMenu
            << QPoint(1000, 550);
        QTest::newRow("a left panel")
            << Screens{screen(kWide, QRect(48, 0, 1232, 800))} << std::optional(QPoint(10, 500))
            << QPoint(12, 505) << kMenu << QPoint(48, 500);
        // With a right panel, x becomes 1232 - 200 = 1032.
        QTest::newRow("a right panel")
            << Screens{screen(kWide, QRect(0, 0, 1232, 800))} << std::optional(QPoint(1250, 300))
            << QPoint(1250, 300) << kMenu << QPoint(1032, 300);
        QTest::newRow("the second of two screens, with its panel")
            << Screens{screen(kWide, kWide),
                       screen(QRect(1280, 0, 1280, 800), QRect(1280, 30, 1280, 770))}
            << std::optional(QPoint(2000, 5)) << QPoint(2002, 8) << kMenu << QPoint(2000, 30);
        // A 900-pixel menu cannot fit in 776 pixels, so only its top is kept under the panel.
        QTest::newRow("a menu taller than the screen starts under the panel")
            << topPanel << std::optional(QPoint(400, 10)) << QPoint(400, 10) << QSize(200, 900)
            << QPoint(400, 24);
    }
    void theMenuOpensAtTheIconBesideItsPanel()
    {
        QFETCH(Screens, screens);
        QFETCH(std::optional<QPoint>, host);
        QFETCH(QPoint, pointer);
        QFETCH(QSize, menu);
        QFETCH(QPoint, expected);
        const QPoint at = MenuPlacement::place(host, pointer, menu, screens);
        QCOMPARE(at, expected);
        // Never over a panel, where the menu fits at all.
        for (const Screen &s : std::as_const(screens)) {
            // Screens that do not hold the menu's corner are skipped, and so are screens where the
            // menu is taller than the free area, as in the last row.
            if (!s.geometry.contains(at) || menu.height() > s.available.height())
                continue;
            QVERIFY2(s.available.contains(QRect(at, menu)),
                     qPrintable(QDebug::toString(QRect(at, menu))));
        }
    }

    // On this 2x screen, a point within 1280x800 is kept as it is. A point within the 2560x1600
    // device size is halved, and beyond that or negative gives nullopt; 2600 exceeds 2560.
    void aHostsPointInLogicalPixels_data()
    {
        QTest::addColumn<QPoint>("host");
        QTest::addColumn<std::optional<QPoint>>("logical");
        QTest::newRow("on the screen: as it is")
            << QPoint(600, 390) << std::optional(QPoint(600, 390));
        QTest::newRow("device pixels: halved")
            << QPoint(2400, 1500) << std::optional(QPoint(1200, 750));
        QTest::newRow("past the device too") << QPoint(2600, 100) << std::optional<QPoint>();
        QTest::newRow("negative") << QPoint(-5, 100) << std::optional<QPoint>();
    }
    void aHostsPointInLogicalPixels()
    {
        QFETCH(QPoint, host);
        QFETCH(std::optional<QPoint>, logical);
        const Screens scaled{screen(QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 778), 2.0)};
        QCOMPARE(MenuPlacement::logicalPoint(host, scaled), logical);
    }
};

QTEST_GUILESS_MAIN(TestPlacement)
#include "test_placement.moc"
