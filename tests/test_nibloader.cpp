// Loading a view from a named interface file: the three failures, in their order, and success.
#include "ui/nib/Bundle.h"
#include "ui/nib/NibLoader.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/ImageView.h"
#include "ui/view/LiFiView.h"
#include "ui/view/NameLabel.h"
#include "ui/view/StatusView.h"
#include "ui/view/ViewClasses.h"

#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <optional>

namespace Sample {
// A view class inside a namespace: its file is named without the namespace.
class PanelView : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};
} // namespace Sample

namespace {
// A bundle that builds the objects a test asks for, in order, and reports the given outcome.
class FixtureBundle : public Bundle
{
public:
    // Kind picks what loadNibNamed builds for each entry: a LiFiView, a StatusView, or a QTimer,
    // which is not a widget.
    enum Kind { LiFi, Status, Plain };
    // loadNibNamed returns this flag, but it builds and appends the objects in kinds either way,
    // so a failed load still hands over objects for the loader to dispose of.
    bool succeeds = true;
    QList<Kind> kinds;

    // These are mutable so the const override can record what the loader passed, for the tests to
    // compare afterwards.
    mutable QString askedName;
    mutable QObject *askedOwner = nullptr;
    // QPointers become null when their object is deleted, which lets a test see afterwards whether
    // the loader destroyed or kept each object.
    mutable QList<QPointer<QObject>> built;

    // Objects are created without a parent and appended in the order of kinds; topLevelObjects is
    // used without a null check, so the loader must pass a list.
    bool loadNibNamed(const QString &name, QObject *owner,
                      QList<QObject *> *topLevelObjects) const override
    {
        askedName = name;
        askedOwner = owner;
        for (Kind kind : kinds) {
            QObject *object = kind == LiFi ? static_cast<QObject *>(new LiFiView)
                : kind == Status           ? static_cast<QObject *>(new StatusView)
                                           : new QTimer;
            built.append(object);
            topLevelObjects->append(object);
        }
        return succeeds;
    }
};

// Returns the error carried by a NibLoadingFailure that load throws, or nullopt when load returns
// normally; any other exception passes through.
std::optional<NibLoadingError> failureOf(const std::function<void()> &load)
{
    try {
        load();
    } catch (const NibLoadingFailure &failure) {
        return failure.error();
    }
    return std::nullopt;
}
} // namespace

using Kinds = QList<FixtureBundle::Kind>;
// Registered so that a list of kinds can be a QTest data column.
Q_DECLARE_METATYPE(Kinds)
Q_DECLARE_METATYPE(NibLoadingError)

class TestNibLoader : public QObject
{
    Q_OBJECT

private slots:
    // The program's own view classes, as the controller registers them.
    void initTestCase() { ViewClasses::registerAll(); }
    // A failed load gives nibNotFound whatever it built. Otherwise the number of views is judged
    // before their type: one StatusView among timers gives topLevelObjectNotFound, while two views
    // give multipleTopLevelObjectsFound even when neither is a LiFiView.
    void failures_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<Kinds>("kinds");
        QTest::addColumn<NibLoadingError>("error");
        using K = FixtureBundle::Kind;
        const auto notFound = NibLoadingError::nibNotFound;
        const auto noView = NibLoadingError::topLevelObjectNotFound;
        const auto several = NibLoadingError::multipleTopLevelObjectsFound;

        QTest::newRow("load fails") << false << Kinds{} << notFound;
        QTest::newRow("load fails after building a view") << false << Kinds{K::LiFi} << notFound;
        QTest::newRow("load fails with two views") << false << Kinds{K::LiFi, K::LiFi} << notFound;
        QTest::newRow("no objects") << true << Kinds{} << noView;
        QTest::newRow("objects but no view") << true << Kinds{K::Plain, K::Plain} << noView;
        QTest::newRow("view of another type") << true << Kinds{K::Plain, K::Status} << noView;
        QTest::newRow("two views, first of the type")
            << true << Kinds{K::LiFi, K::Status} << several;
        QTest::newRow("two views, neither of the type")
            << true << Kinds{K::Status, K::Status} << several;
        QTest::newRow("two views of the type beside others")
            << true << Kinds{K::Plain, K::LiFi, K::Plain, K::LiFi} << several;
    }
    // Every row asks for a LiFiView from the file "Row"; the name and owner must reach the bundle
    // unchanged on each failure path.
    void failures()
    {
        QFETCH(bool, succeeds);
        QFETCH(Kinds, kinds);
        QFETCH(NibLoadingError, error);
        FixtureBundle bundle;
        bundle.succeeds = succeeds;
        bundle.kinds = kinds;
        QObject owner;

        // A row whose load unexpectedly succeeds yields nullopt, which differs from every expected
        // error and fails the comparison.
        QCOMPARE(
            failureOf([&] { NibLoader::view<LiFiView>(QStringLiteral("Row"), &owner, &bundle); }),
            error);
        QCOMPARE(bundle.askedName, QStringLiteral("Row"));
        QCOMPARE(bundle.askedOwner, &owner);
        // Nothing of a failed load outlives it.
        for (const QPointer<QObject> &object : std::as_const(bundle.built))
            QVERIFY(object.isNull());
    }

    // With timers at indexes 0 and 2, the LiFiView at index 1 is returned without a parent and
    // becomes the parent of both timers, so deleting it nulls all three pointers.
    void viewBesideOtherObjectsIsReturned()
    {
        using K = FixtureBundle::Kind;
        FixtureBundle bundle;
        bundle.kinds = {K::Plain, K::LiFi, K::Plain};
        LiFiView *view = NibLoader::view<LiFiView>(QStringLiteral("Row"), nullptr, &bundle);
        QCOMPARE(view, bundle.built.at(1).data());
        QVERIFY(!view->parent());
        // The other objects live exactly as long as the view.
        QCOMPARE(bundle.built.at(0)->parent(), view);
        QCOMPARE(bundle.built.at(2)->parent(), view);
        delete view;
        for (const QPointer<QObject> &object : std::as_const(bundle.built))
            QVERIFY(object.isNull());
    }

    // Asking for QWidget accepts the LiFiView because it derives from QWidget; the unique_ptr
    // deletes it when the test ends.
    void requestedBaseTypeAcceptsSubclass()
    {
        FixtureBundle bundle;
        bundle.kinds = {FixtureBundle::LiFi};
        std::unique_ptr<QWidget> view(
            NibLoader::view<QWidget>(QStringLiteral("Row"), nullptr, &bundle));
        QVERIFY(qobject_cast<LiFiView *>(view.get()));
    }

    // With no name given, the name is the class name without its namespace, so Sample::PanelView
    // asks for "PanelView". The bundle builds only a timer, so the load ends in
    // topLevelObjectNotFound after the name is recorded.
    void fileNamedAfterClass()
    {
        FixtureBundle bundle;
        bundle.kinds = {FixtureBundle::Plain};
        QCOMPARE(failureOf([&] { NibLoader::view<Sample::PanelView>(nullptr, &bundle); }),
                 NibLoadingError::topLevelObjectNotFound);
        QCOMPARE(bundle.askedName, QStringLiteral("PanelView"));
        QCOMPARE(NibLoader::nibName<LiFiView>(), QStringLiteral("LiFiView"));
    }

    // With no bundle argument, both an unknown name and an empty name give nibNotFound, while no
    // name at all loads LiFiView's own file.
    void mainBundle()
    {
        QCOMPARE(failureOf([] { NibLoader::view<QWidget>(QStringLiteral("NoSuchView")); }),
                 NibLoadingError::nibNotFound);
        QCOMPARE(failureOf([] { NibLoader::view<QWidget>(QString()); }),
                 NibLoadingError::nibNotFound);

        // With no bundle given, the class's own file from the application's resources.
        std::unique_ptr<LiFiView> row(NibLoader::view<LiFiView>());
        QVERIFY(row);
        // The outlets are checked only after bindOutlets, which the test calls itself after
        // loading.
        row->bindOutlets();
        QVERIFY(row->connectButton && row->checkImageView && row->nameTextField
                && row->padlockImageView && row->signalImageView);
        QCOMPARE(row->connectButton->parentWidget(), row.get());
        // The pictures and the name are drawn on the button, which covers the row.
        for (QWidget *content : {static_cast<QWidget *>(row->checkImageView.data()),
                                 static_cast<QWidget *>(row->nameTextField.data()),
                                 static_cast<QWidget *>(row->padlockImageView.data()),
                                 static_cast<QWidget *>(row->signalImageView.data())})
            QCOMPARE(content->parentWidget(), row->connectButton.data());
        // The image names are checked as "check" and "padlock" on the loaded view.
        QCOMPARE(row->checkImageView->imageName(), QStringLiteral("check"));
        QCOMPARE(row->padlockImageView->imageName(), QStringLiteral("padlock"));
    }
};

QTEST_MAIN(TestNibLoader)
#include "test_nibloader.moc"
