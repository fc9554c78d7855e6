// What the link did, in the user's terms: a join that worked, one that failed, a link that went
// down by itself; and the state and network the tray shows.
#include "core/LinkWatch.h"
#include "core/beamctl/LinkStatus.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// The replies as the session classifies them: "ASSOCIATED", "DISASSOCIATED", "AUTHENTICATED".
const LinkStatus::Reply on = LinkStatus::classify(Key::LiFiStatus::k_ASSOCIATED);
const LinkStatus::Reply off = LinkStatus::classify(Key::LiFiStatus::k_DISASSOCIATED);
const LinkStatus::Reply joining = LinkStatus::classify(Key::LiFiStatus::k_AUTHENTICATED);
} // namespace

class TestLinkWatch : public QObject
{
    Q_OBJECT

    struct Spies
    {
        // The spies attach when Spies is built, so they must be created before the first call on
        // the watch to see every signal.
        explicit Spies(LinkWatch *watch)
            : joined(watch, &LinkWatch::joined)
            , failed(watch, &LinkWatch::joinFailed)
            , lost(watch, &LinkWatch::linkLost)
        { }
        // The first argument of each emission, the network name, in emission order.
        QStringList names(QSignalSpy &spy) const
        {
            QStringList all;
            for (const QList<QVariant> &call : spy)
                all << call.value(0).toString();
            return all;
        }
        // The second argument of each joinFailed emission, read back as a Failure, in emission
        // order.
        QList<LinkWatch::Failure> reasons() const
        {
            QList<LinkWatch::Failure> all;
            for (const QList<QVariant> &call : failed)
                all << call.value(1).value<LinkWatch::Failure>();
            return all;
        }
        QSignalSpy joined, failed, lost;
    };

private slots:
    void aJoinThatWorksIsToldOnce()
    {
        LinkWatch watch;
        Spies spies(&watch);
        // false marks a join the user chose: it is reported through joined once a poll shows the
        // link up.
        watch.joinSent("Labo", false);
        watch.polled(joining, "");
        QCOMPARE(watch.state(), LinkWatch::State::Joining);
        QCOMPARE(watch.network(), QStringLiteral("Labo"));
        watch.polled(on, "Labo");
        // A second identical poll must not emit joined again.
        watch.polled(on, "Labo");
        QCOMPARE(spies.names(spies.joined), QStringList{"Labo"});
        QCOMPARE(watch.state(), LinkWatch::State::On);
        QCOMPARE(watch.network(), QStringLiteral("Labo"));
        QCOMPARE(spies.failed.count() + spies.lost.count(), 0);
    }

    void theLaunchJoinIsToldOnlyWhenItFails()
    {
        LinkWatch watch;
        Spies spies(&watch);
        // true marks a launch join: it succeeds without joined being emitted, yet the network
        // shown is still set.
        watch.joinSent("Guest", true);
        watch.polled(on, "Guest");
        QCOMPARE(spies.joined.count(), 0);
        QCOMPARE(watch.network(), QStringLiteral("Guest"));
    }

    void aLinkThatDropsByItselfIsLost_data()
    {
        QTest::addColumn<bool>("userLeft");
        QTest::newRow("by itself") << false;
        QTest::newRow("the user left") << true;
    }
    void aLinkThatDropsByItselfIsLost()
    {
        QFETCH(bool, userLeft);
        LinkWatch watch;
        Spies spies(&watch);
        watch.polled(on, "Office"); // joined before anything was sent: at start-up, say
        // linkDropped before the polls marks the drop as the user's own, so no linkLost follows.
        if (userLeft)
            watch.linkDropped();
        // Two polls off: linkLost, when it fires, fires once, and the network is cleared in both
        // rows.
        watch.polled(off, "");
        watch.polled(off, "");
        QCOMPARE(spies.names(spies.lost), userLeft ? QStringList() : QStringList{"Office"});
        QCOMPARE(watch.state(), LinkWatch::State::Off);
        QCOMPARE(watch.network(), QString());
    }

    void aJoinFailsWhenItsPasswordIsGivenUpOrAfterThirtySeconds()
    {
        LinkWatch watch;
        Spies spies(&watch);
        watch.joinSent("Locked", false);
        watch.polled(off, "Locked");
        QCOMPARE(spies.failed.count(), 0); // still trying
        // The second gaveUp adds nothing: the failure is reported once, with the PasswordGivenUp
        // reason.
        watch.gaveUp();
        watch.gaveUp();
        QCOMPARE(spies.names(spies.failed), QStringList{"Locked"});
        QCOMPARE(spies.reasons(), QList<LinkWatch::Failure>{LinkWatch::Failure::PasswordGivenUp});

        // An open network without a link after the limit (here: a launch join, told because it
        // failed).
        LinkWatch slow;
        Spies slowSpies(&slow);
        // A 300 ms limit and a 400 ms wait put the later polls past the limit; the two polls after
        // it still give a single failure.
        slow.setJoinTimeLimit(std::chrono::milliseconds(300));
        slow.joinSent("Far", true);
        slow.polled(off, "Far");
        QCOMPARE(slowSpies.failed.count(), 0);
        QTest::qWait(400);
        slow.polled(off, "Far");
        slow.polled(off, "Far");
        QCOMPARE(slowSpies.names(slowSpies.failed), QStringList{"Far"});
        QCOMPARE(slowSpies.reasons(), QList<LinkWatch::Failure>{LinkWatch::Failure::NoLinkInTime});
    }
};

// QTEST_GUILESS_MAIN runs on a core application: LinkWatch needs an event loop for qWait, but no
// widgets.
QTEST_GUILESS_MAIN(TestLinkWatch)
#include "test_linkwatch.moc"
