// The network rows kept by name and updated in place, and an open menu that holds still while
// the list changes under it.
#include "app/MainInterface.h"
#include "core/beamctl/Protocol.h"
#include "desktop/DBusMenuExporter.h"
#include "support/TestSupport.h"
#include "system/Preferences.h"
#include "ui/MenuController.h"
#include "ui/NetworkRow.h"
#include "ui/NetworkRows.h"
#include "ui/Texts.h"
#include "ui/nib/NibLoader.h"
#include "ui/pictures/Images.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/ImageView.h"
#include "ui/view/LiFiView.h"
#include "ui/view/ListMenuItem.h"
#include "ui/view/NameLabel.h"

#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>

namespace {
// Records the joins that clicks ask for; everything else is the real controller.
class CountingController : public MenuController
{
public:
    QStringList joins;
    void connectLiFi(QObject *sender) override
    {
        if (const auto *button = qobject_cast<ConnectButton *>(sender))
            joins << button->text();
    }
};

QJsonObject record(const QString &ssid, const QString &rssi, const QString &encrypt = "WPA2")
{
    return QJsonObject{{"SSID", ssid}, {"RSSI", rssi}, {"Encrypt", encrypt}};
}

QJsonArray named(const QStringList &names, const QString &rssi = "50")
{
    QJsonArray list;
    for (const QString &name : names)
        list.append(record(name, rssi));
    return list;
}

// What a row shows, as far as its record and the stored choice decide it.
QString looks(const LiFiView *row)
{
    return QStringLiteral("%1 tag=%2 padlock=%3 check=%4 signal=%5 tip=%6")
        .arg(row->nameTextField->text(), QString::number(row->connectButton->tag()),
             row->padlockImageView->isHidden() ? "hidden" : "shown",
             row->checkImageView->isHidden() ? "hidden" : "shown",
             row->signalImageView->imageName(), row->connectButton->toolTip());
}

// Hard names as the tool prints them (inside a JSON string), with what every part of both menus
// shows of them, and whether they can be joined.
struct HardName
{
    const char *tag;
    QByteArray json;
    QString shown;
    bool joinable;
};
const QList<HardName> &hardNames()
{
    static const QString longName = QStringLiteral("Long").repeated(150);
    static const QList<HardName> names{
        {"underscores", "Lab_1__Guest_", QStringLiteral("Lab_1__Guest_"), true},
        {"ampersands", "R&D && Co&", QStringLiteral("R&D && Co&"), true},
        {"NUL", "Home\\u0000Evil", QStringLiteral("Home\uFFFDEvil"), false},
        {"raw byte", QByteArray("Caf\xff"), QStringLiteral("Caf\uFFFD"), false},
        {"right to left", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
         QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"), true},
        {"direction override", "\\u202eexe.txt", QStringLiteral("\uFFFDexe.txt"), true},
        {"very long", longName.toUtf8(), longName.left(512) + QChar(0x2026), true},
        {"empty", "", QString(), true},
    };
    return names;
}

// An exported label back to the words a host shows (no mnemonic is ever marked in a row's).
QString hostShows(const QString &label)
{
    return QString(label).replace(QStringLiteral("__"), QStringLiteral("_"));
}

// Contrast between two colours as WCAG reckons it (1 to 21).
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    return la > lb ? la / lb : lb / la;
}
} // namespace

class TestRows : public QObject
{
    Q_OBJECT
    TestSupport::Sandbox sandbox;
    std::unique_ptr<MainInterface> ui;
    CountingController *c = nullptr;

    QMenu *menu() const { return c->liFiMenu; }
    LiFiView *row(const QString &name) const { return c->rows()->row(name); }
    QAction *item(const QString &name) const { return c->rows()->item(name); }
    // The names of the rows the menu shows, top to bottom.
    QStringList shown() const
    {
        QStringList names;
        for (QAction *action : menu()->actions()) {
            auto *listItem = qobject_cast<ListMenuItem *>(action);
            if (auto *view = listItem ? qobject_cast<LiFiView *>(listItem->view()) : nullptr)
                names << view->connectButton->text();
        }
        return names;
    }
    void setList(const QJsonArray &records)
    {
        TestSupport::setReply(sandbox, Key::Beamctl::k_list,
                              QJsonDocument(records).toJson(QJsonDocument::Compact));
    }
    void build(const QJsonArray &records)
    {
        setList(records);
        c->getList();
        QVERIFY(TestSupport::settle(c));
    }
    void openMenu()
    {
        menu()->popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(menu()));
    }
    void pressUntilActive(Qt::Key key, QAction *target)
    {
        for (int press = 0; press < 80 && menu()->activeAction() != target; ++press)
            QTest::keyClick(menu()->windowHandle(), key);
        QCOMPARE(menu()->activeAction(), target);
    }
    void closeMenu()
    {
        menu()->hide();
        QVERIFY(TestSupport::waitFor([this] { return !c->rows()->isHeldBack(); }));
    }

private slots:
    void init()
    {
        sandbox.useTool(TestSupport::scriptedTool(sandbox));
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, "[]");
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "DISASSOCIATED\n");
        ui = std::make_unique<MainInterface>([this] { return c = new CountingController(); });
        QVERIFY(TestSupport::settle(c));
        c->timer->stop();
        Preferences::setSelectedLiFi(QString());
    }
    void cleanup()
    {
        if (menu())
            menu()->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A row brought up to date in place shows exactly what a freshly loaded row shows, and a
    // network that stays keeps its row.
    void aRowUpdatedInPlaceLooksLikeANewOne()
    {
        // Every row changes what it shows: protection, check mark, strength band.
        const QJsonArray first{record("Alpha", "90", "WPA2"), record("Beta", "20", "NONE"),
                               record("Gamma", "50", "WPA2")};
        const QJsonArray second{record("Delta", "5", "NONE"), record("Alpha", "70", "NONE"),
                                record("Gamma", "99", "NONE"), record("Beta", "40", "WPA2")};
        Preferences::setSelectedLiFi("Alpha");
        build(first);
        const QPointer<LiFiView> alpha = row("Alpha"), beta = row("Beta");
        Preferences::setSelectedLiFi("Beta");
        build(second);
        QCOMPARE(c->nbLiFiDisplay, 4);
        QCOMPARE(shown(), (QStringList{"Delta", "Alpha", "Gamma", "Beta"}));
        QCOMPARE(row("Alpha"), alpha.data());
        QCOMPARE(row("Beta"), beta.data());

        const NetworkList records = *NetworkRecord::listFromOutput(
            QString::fromUtf8(QJsonDocument(second).toJson(QJsonDocument::Compact)));
        for (const NetworkRecord &record : records) {
            const QString &name = record.ssid;
            std::unique_ptr<LiFiView> loaded(
                NibLoader::view<LiFiView>(QStringLiteral("LiFiView"), c, c->bundle));
            loaded->bindOutlets();
            loaded->adaptView(record, name == Preferences::selectedLiFi());
            QCOMPARE(looks(row(name)), looks(loaded.get()));
        }
    }

    void oneClickOneJoin()
    {
        const QJsonArray list{record("Alpha", "90", "WPA2"), record("Beta", "20", "NONE")};
        for (int round = 0; round < 5; ++round)
            build(list);
        row("Beta")->connectButton->click();
        QCOMPARE(c->joins, QStringList{"Beta"});
    }

    // The keyboard is on Charlie; a network above it leaves and Charlie's strength changes: the
    // open menu keeps its rows, updates Charlie in place, and Enter joins Charlie. The network
    // that left goes once the menu closes.
    void theHighlightStaysOnItsNetwork()
    {
        build(named({"Alpha", "Bravo", "Charlie", "Delta"}));
        openMenu();
        pressUntilActive(Qt::Key_Down, item("Charlie"));
        const QPointer<LiFiView> charlie = row("Charlie");

        QJsonArray after = named({"Alpha", "Charlie", "Delta"});
        after[1] = record("Charlie", "95");
        build(after);
        QVERIFY(menu()->isVisible());
        QCOMPARE(shown(), (QStringList{"Alpha", "Bravo", "Charlie", "Delta"}));
        QCOMPARE(row("Charlie"), charlie.data());
        QCOMPARE(row("Charlie")->signalImageView->imageName(), Key::PictureName::k_Wifi_100);
        QCOMPARE(menu()->activeAction(), item("Charlie"));
        QVERIFY(row("Charlie")->connectButton->isHighlighted());

        QTest::keyClick(menu()->windowHandle(), Qt::Key_Return);
        QCOMPARE(c->joins, QStringList{"Charlie"});
        closeMenu();
        QCOMPARE(shown(), (QStringList{"Alpha", "Charlie", "Delta"}));
        QCOMPARE(c->nbLiFiDisplay, 3);
    }

    // A press held across a refresh is released on the same row, which joins its network.
    void aPressHeldAcrossARefreshJoinsThePressedNetwork()
    {
        build(named({"Alpha", "Bravo", "Charlie"}));
        openMenu();
        ConnectButton *bravo = row("Bravo")->connectButton;
        QTest::mousePress(bravo, Qt::LeftButton);
        QVERIFY(bravo->isDown());

        build(named({"Charlie", "Bravo"}, "80"));
        QCOMPARE(row("Bravo")->connectButton.data(), bravo);
        QVERIFY(bravo->isDown());
        QTest::mouseRelease(bravo, Qt::LeftButton);
        QCOMPARE(c->joins, QStringList{"Bravo"});
    }

    // Fifty networks, scrolled with the keys and the wheel, under refreshes that change every
    // strength: the menu stays open, on the same row, at the same scroll position.
    void aLongOpenMenuKeepsItsPlace()
    {
        QStringList names;
        for (int i = 0; i < 50; ++i)
            names << QStringLiteral("Net-%1").arg(i, 2, 10, QLatin1Char('0'));
        build(named(names));
        openMenu();
        const QRect screen = menu()->screen()->availableGeometry();
        QVERIFY(menu()->height() <= screen.height());
        pressUntilActive(Qt::Key_Down, item("Net-40"));
        QWheelEvent wheel(QPointF(20, 20), menu()->mapToGlobal(QPointF(20, 20)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(menu(), &wheel);
        const QRect place = menu()->actionGeometry(item("Net-40"));
        const QPoint rowAt = row("Net-40")->mapTo(menu(), QPoint());
        // A changed item would make the open menu lay itself out again: only the rows' own
        // widgets may change.
        QSignalSpy itemChanges(item("Net-40"), &QAction::changed);

        c->timer->start(20);
        for (int round = 0; round < 10; ++round) {
            setList(named(names, QString::number(5 + 10 * (round % 10))));
            QTest::qWait(60);
            QVERIFY(menu()->isVisible());
        }
        c->timer->stop();
        QVERIFY(TestSupport::settle(c));
        QVERIFY(menu()->isVisible());
        QCOMPARE(menu()->activeAction(), item("Net-40"));
        QCOMPARE(menu()->actionGeometry(item("Net-40")), place);
        QCOMPARE(row("Net-40")->mapTo(menu(), QPoint()), rowAt);
        QCOMPARE(itemChanges.count(), 0);
    }

    // In a long open menu only the rows in sight follow each list at once; a row scrolled out
    // of sight shows the last list as soon as it comes into sight.
    void rowsOutOfSightCatchUpAsTheyScrollIn()
    {
        QStringList names;
        for (int i = 0; i < 60; ++i)
            names << QStringLiteral("Net-%1").arg(i, 2, 10, QLatin1Char('0'));
        build(named(names, "95"));
        openMenu();
        // The views themselves: asking the rows for one would bring it up to date.
        QHash<QString, LiFiView *> views;
        for (QAction *action : menu()->actions()) {
            auto *listItem = qobject_cast<ListMenuItem *>(action);
            if (auto *view = listItem ? qobject_cast<LiFiView *>(listItem->view()) : nullptr)
                views.insert(view->connectButton->text(), view);
        }
        const auto band = [](const QString &rssi) {
            NetworkRecord weak;
            weak.strength = rssi.toInt();
            return LiFiView::signalImageName(weak.band());
        };
        QVERIFY(band("95") != band("5"));
        auto *first = qobject_cast<ListMenuItem *>(item("Net-00"));
        auto *last = qobject_cast<ListMenuItem *>(item("Net-59"));
        QVERIFY(first->isInSight());
        QVERIFY(!last->isInSight());

        build(named(names, "5"));
        QCOMPARE(views.value("Net-00")->signalImageView->imageName(), band("5"));
        QCOMPARE(views.value("Net-59")->signalImageView->imageName(), band("95"));

        pressUntilActive(Qt::Key_Down, last);
        QVERIFY(last->isInSight());
        QCOMPARE(views.value("Net-59")->signalImageView->imageName(), band("5"));
        QVERIFY(menu()->isVisible());
    }

    // A row's picture that changes in an open menu repaints alone, drawing the menu and the
    // row's highlight beneath itself: the menu looks exactly as if every layer had been drawn
    // again, on the highlighted row and on the others.
    void aPictureRepaintedAloneLooksLikeTheMenuDrawnAgain()
    {
        const QStringList names{"Alpha", "Bravo", "Charlie"};
        Preferences::setSelectedLiFi("Charlie");
        build(named(names, "90"));
        openMenu();
        pressUntilActive(Qt::Key_Down, item("Bravo"));
        QVERIFY(row("Bravo")->signalImageView->testAttribute(Qt::WA_OpaquePaintEvent));
        const auto shownMenu = [this] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            return menu()->screen()->grabWindow(menu()->winId()).toImage();
        };
        shownMenu();

        build(named(names, "20"));
        const QImage alone = shownMenu();
        for (const QString &name : names) {
            for (ImageView *picture :
                 {row(name)->checkImageView.data(), row(name)->padlockImageView.data(),
                  row(name)->signalImageView.data()})
                picture->setDrawsMenuBeneath(false);
        }
        menu()->repaint();
        const QImage layered = shownMenu();
        QVERIFY(!alone.isNull());
        QCOMPARE(alone, layered);
    }

    // A row's picture in an exported menu, as a host gets it (one picture of 32 pixels) and
    // draws it (at 16 or 22 pixels, on a light or dark menu): each of the four signal bars
    // stands out from the menu, those the signal does not reach as well (3:1, the least a part
    // of a picture that carries meaning needs), and these are hollow where the lit ones are
    // whole. The pictures land in <build>/pictures.
    void exportedBarsShowOnLightAndDarkMenus_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QColor>("menu");
        // The contrast each bar reaches along a line of its height. At 16 pixels, where GNOME
        // and KDE draw menu pictures, every edge of the picture sent falls on a whole pixel:
        // 3:1. At 22, the host's scaling (by 0.69) spreads a line of one pixel over two, and
        // the outlines keep a little less.
        QTest::addColumn<double>("least");
        for (const int side : {16, 22}) {
            // Light menus (GNOME, KDE Breeze), and dark ones (GNOME Shell's, Breeze Dark).
            for (const char *colour : {"#ffffff", "#eff0f1", "#353535", "#31363b"})
                QTest::addRow("%d px on %s", side, colour)
                    << side << QColor(colour) << (side == 16 ? 3.0 : 2.5);
        }
    }
    void exportedBarsShowOnLightAndDarkMenus()
    {
        QFETCH(int, side);
        QFETCH(QColor, menu);
        QFETCH(double, least);
        const auto sent = [side](const QString &name, const QString &badge) {
            const QImage picture
                = Images::badgedIcon(name, badge).pixmap(QSize(32, 32), 1.0).toImage();
            return picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
        };
        const auto shown = [&menu](const QImage &picture) {
            QImage onMenu(picture.size(), QImage::Format_RGB32);
            onMenu.fill(menu);
            QPainter painter(&onMenu);
            painter.drawImage(0, 0, picture);
            return onMenu;
        };
        // Bar i spans x 8i to 8i+6 and y 26-6i to 32 of the picture sent; the pixels whose
        // middles lie inside, at the size drawn. `inset` leaves out that many pixels at the edges.
        const auto bar = [side](int i, int inset = 0) {
            const double scale = side / 32.0;
            const QRectF box(8 * i * scale, (26 - 6 * i) * scale, 6 * scale, (6 + 6 * i) * scale);
            QList<QPoint> pixels;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    if (box.adjusted(inset, inset, -inset, -inset).contains(x + 0.5, y + 0.5))
                        pixels << QPoint(x, y);
                }
            }
            return pixels;
        };

        // Everything a row can show, side by side, for a look.
        const QStringList bands{Key::PictureName::k_Wifi_0, Key::PictureName::k_Wifi_25,
                                Key::PictureName::k_Wifi_50, Key::PictureName::k_Wifi_75,
                                Key::PictureName::k_Wifi_100};
        QImage strip((side + 2) * 2 * int(bands.size()), side, QImage::Format_RGB32);
        strip.fill(menu);
        {
            QPainter painter(&strip);
            int x = 0;
            for (const QString &badge : {QString(), Key::PictureName::k_padlock}) {
                for (const QString &band : bands) {
                    painter.drawImage(x, 0, shown(sent(band, badge)));
                    x += side + 2;
                }
            }
        }
        const QDir pictures(QStringLiteral(LIFI_BINARY_DIR "/pictures"));
        QVERIFY(pictures.mkpath(QStringLiteral(".")));
        strip.save(pictures.filePath(
            QStringLiteral("exported-rows-%1px-%2.png").arg(side).arg(menu.name().mid(1))));

        for (const QString &badge : {QString(), Key::PictureName::k_padlock}) {
            // One bar lit, three not.
            const QImage weak = sent(Key::PictureName::k_Wifi_25, badge);
            const QImage weakShown = shown(weak);
            for (int i = 0; i < 4; ++i) {
                const QList<QPoint> pixels = bar(i);
                QVERIFY(!pixels.isEmpty());
                // A line of the bar's height at least stands out.
                qsizetype standing = 0;
                for (const QPoint &p : pixels)
                    standing += contrast(weakShown.pixelColor(p), menu) >= least;
                const qsizetype height = pixels.last().y() - pixels.first().y() + 1;
                QVERIFY2(standing >= height,
                         qPrintable(QStringLiteral("bar %1%2: %3 of %4 pixels stand out")
                                        .arg(i)
                                        .arg(badge.isEmpty() ? "" : " beside the padlock")
                                        .arg(standing)
                                        .arg(pixels.size())));
                // A lit bar is whole; one the signal does not reach is hollow.
                double thinnest = 1;
                for (const QPoint &p : bar(i, 1))
                    thinnest = qMin(thinnest, weak.pixelColor(p).alphaF());
                if (i == 0)
                    QVERIFY2(thinnest >= 0.9, qPrintable(QString::number(thinnest)));
                else
                    QVERIFY2(
                        thinnest <= 0.5,
                        qPrintable(
                            QStringLiteral("bar %1 unlit is not hollow: %2").arg(i).arg(thinnest)));
            }
        }
        // The padlock's body stands out as well.
        const QImage padlock
            = shown(sent(Key::PictureName::k_Wifi_100, Key::PictureName::k_padlock));
        int standing = 0;
        for (int y = 0; y < side / 2; ++y) {
            for (int x = 0; x < side / 2; ++x)
                standing += contrast(padlock.pixelColor(x, y), menu) >= least;
        }
        QVERIFY2(standing >= side / 4, qPrintable(QString::number(standing)));
    }

    // Both menus draw a row from one model: our own row's widgets, the item a tray host is sent,
    // and what a screen reader reads of either say the same of every name, and both menus list
    // the same rows in the same order.
    void bothMenusSayTheSame_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("chosen");
        for (int i = 0; i < hardNames().size(); ++i) {
            const HardName &hard = hardNames().at(i);
            QTest::newRow(hard.tag) << i << false;
            if (hard.joinable && !hard.json.isEmpty() && !hard.json.contains('\\'))
                QTest::newRow(qPrintable(QStringLiteral("%1, chosen").arg(hard.tag))) << i << true;
        }
    }
    void bothMenusSayTheSame()
    {
        QFETCH(int, index);
        QFETCH(bool, chosen);
        QByteArray list = "[";
        for (int i = 0; i < hardNames().size(); ++i) {
            list += QByteArray(i ? "," : "") + "{\"SSID\":\"" + hardNames().at(i).json
                + "\",\"RSSI\":\"" + QByteArray::number(i * 13) + "\",\"Encrypt\":\""
                + (i % 2 ? "NONE" : "WPA2") + "\"}";
        }
        list += "]";
        const HardName &hard = hardNames().at(index);
        if (chosen)
            Preferences::setSelectedLiFi(QString::fromUtf8(hard.json));
        TestSupport::setReply(sandbox, Key::Beamctl::k_list, list);
        c->rows()->setItemsExported(true);
        c->getList();
        QVERIFY(TestSupport::settle(c));
        DBusMenuExporter exporter(menu());

        // The same rows in the same order: our menu's, and the exported items'.
        QStringList ours, theirs;
        QList<ListMenuItem *> items;
        for (QAction *action : menu()->actions()) {
            auto *listItem = qobject_cast<ListMenuItem *>(action);
            if (auto *view = listItem ? qobject_cast<LiFiView *>(listItem->view()) : nullptr) {
                ours << view->nameTextField->shownText();
                items << listItem;
            }
        }
        DBusTypes::MenuLayout layout;
        exporter.GetLayout(0, -1, {}, layout);
        for (const DBusTypes::MenuLayout &child : std::as_const(layout.children)) {
            for (const ListMenuItem *listItem : std::as_const(items)) {
                if (exporter.idOf(listItem) == child.id)
                    theirs << hostShows(child.properties.value("label").toString());
            }
        }
        QStringList expected;
        for (const HardName &name : hardNames())
            expected << name.shown;
        QCOMPARE(ours, expected);
        QCOMPARE(theirs, expected);

        ListMenuItem *item = items.at(index);
        const LiFiView *view = qobject_cast<LiFiView *>(item->view());
        NetworkRecord record;
        record.ssid = view->connectButton->network();
        record.strength = index * 13;
        record.isOpen = index % 2;
        // The chosen network is the stored name as it stands (an empty name is the empty choice).
        const bool checked = record.ssid == Preferences::selectedLiFi();
        QCOMPARE(checked, chosen || record.ssid.isEmpty());
        const NetworkRow model(record, checked, false);
        QCOMPARE(model.shown, hard.shown);
        QCOMPARE(model.joinable, hard.joinable);
        QVERIFY(model.description.endsWith(hard.joinable ? (checked ? ", chosen" : "")
                                                         : ", cannot be joined"));
        QVERIFY(model.spoken.startsWith(hard.shown + ", "));

        // Our own row.
        QCOMPARE(view->nameTextField->shownText(), model.shown);
        QCOMPARE(view->connectButton->accessibleName(), model.shown);
        QCOMPARE(view->connectButton->accessibleDescription(), model.description);
        QCOMPARE(view->padlockImageView->isHidden(), model.open);
        QCOMPARE(view->checkImageView->isHidden(), !model.checked);
        QCOMPARE(view->signalImageView->imageName(), model.signalImage);

        // The item a tray host draws.
        const QVariantMap sent = DBusMenuExporter::propertiesOf(item);
        QCOMPARE(item->text(), model.label);
        QCOMPARE(hostShows(sent.value("label").toString()), model.shown);
        QCOMPARE(sent.value("accessible-desc").toString(), model.spoken);
        QCOMPARE(sent.value("enabled").toBool(), model.joinable);
        QCOMPARE(sent.value("toggle-state", 0).toInt() == 1, model.checked);

        // What a screen reader reads of our menu's item and of the row's button.
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(item);
        QVERIFY(reader && reader->isValid());
        QCOMPARE(reader->text(QAccessible::Name), model.shown);
        QCOMPARE(reader->text(QAccessible::Description), model.description);
        QCOMPARE(reader->state().checked, model.checked);
        QAccessibleInterface *button
            = QAccessible::queryAccessibleInterface(view->connectButton.data());
        QCOMPARE(button->text(QAccessible::Name), model.shown);
        QCOMPARE(button->text(QAccessible::Description), model.description);

        // The same list again changes nothing: no row is written to, no item sent again.
        QSignalSpy resent(&exporter, &DBusMenuExporter::ItemsPropertiesUpdated);
        QSignalSpy relaid(&exporter, &DBusMenuExporter::LayoutUpdated);
        c->getList();
        QVERIFY(TestSupport::settle(c));
        QTest::qWait(50);
        QCOMPARE(resent.size(), 0);
        QCOMPARE(relaid.size(), 0);
    }

    // The Disconnect item appearing would push every row down: it waits for the menu to close.
    void theDisconnectItemWaitsForTheMenuToClose()
    {
        build(named({"Alpha", "Bravo"}));
        openMenu();
        const QRect place = menu()->actionGeometry(item("Bravo"));
        TestSupport::setReply(sandbox, Key::Beamctl::k_status, "ASSOCIATED\n");
        c->getStatus();
        QVERIFY(TestSupport::settle(c));
        QVERIFY(!c->disconnnectMenuItem->isVisible());
        QCOMPARE(menu()->actionGeometry(item("Bravo")), place);
        menu()->hide();
        QTRY_VERIFY(c->disconnnectMenuItem->isVisible());
    }
};

QTEST_MAIN(TestRows)
#include "test_rows.moc"
