#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>

// Where a connection attempt stands. The fields are read by everyone and changed only by the
// operations below, each named for what happened, so that no path resets only some of them.
struct ConnectionAttempt
{
    // The network being joined; written to the chosen network once the link is up.
    QString SSIDtoConnect;
    // The attempt uses a password (kept or just typed): one that keeps failing is forgotten.
    bool isSavedPassWord = false;
    // A connect command went out and its outcome is not settled yet.
    bool isConnectedAttempt = false;
    // "Not connected" reports counted during the attempt.
    qint64 nbLiFiConnectStatus = 0;

    // A password attempt is given up after this many "not connected" reports beyond the first.
    static constexpr qint64 k_failuresBeforeGivingUp = 10;

    // What a "not connected" report means for the attempt.
    enum class Verdict {
        Nothing, // no password at stake, or a report that says nothing of it
        Counted, // one more failure of a password attempt
        GiveUp, // the password keeps failing: forget it (then givenUp())
        ChoiceCleared, // the start-up's join with a kept password did not hold: the choice goes
        Interrupted // the polls stopped for a while (the machine slept): the join is no
                    // longer counted against its password
    };

    // The user's connect command to ssid went out: counting starts again.
    void joinSent(const QString &ssid, bool withPassword)
    {
        SSIDtoConnect = ssid;
        isSavedPassWord = withPassword;
        isConnectedAttempt = true;
        nbLiFiConnectStatus = 0;
    }
    // The start-up's own join went out: noted, never counted.
    void launchJoinSent(const QString &ssid, bool withPassword)
    {
        SSIDtoConnect = ssid;
        isSavedPassWord = withPassword;
        isConnectedAttempt = false;
        nbLiFiConnectStatus = 0;
    }
    // The start-up found nothing to join.
    void nothingJoinedAtLaunch() { isSavedPassWord = false; }
    // A "connected" report: the attempt is settled. Gives the network to commit as the choice
    // ("" when there is none to commit).
    QString connectedSeen()
    {
        QString joined = std::exchange(SSIDtoConnect, QString());
        settle();
        return joined;
    }
    // A "not connected" report. Only the failures of a join that goes on under the program's eyes
    // count against its password: not while the network is out of range (inRange false), and not
    // across a gap in the polls (afterGap: the machine slept, or the program was stopped), after
    // which the adapter's join is not the one that was counted.
    Verdict notConnectedSeen(bool inRange = true, bool afterGap = false)
    {
        if (!isSavedPassWord)
            return Verdict::Nothing;
        if (!isConnectedAttempt)
            return Verdict::ChoiceCleared;
        if (afterGap) {
            // The network's name stays: a later "connected" still commits it.
            settle();
            return Verdict::Interrupted;
        }
        if (!inRange)
            return Verdict::Nothing;
        if (nbLiFiConnectStatus >= k_failuresBeforeGivingUp)
            return Verdict::GiveUp;
        ++nbLiFiConnectStatus;
        return Verdict::Counted;
    }
    // The password has been given up: nothing is counted any more.
    void givenUp() { settle(); }
    // The user left the network on purpose: the failures that follow must not count against its
    // password. The network's name stays until the link comes up (a later "connected" commits it).
    void left() { settle(); }

private:
    void settle()
    {
        isSavedPassWord = false;
        isConnectedAttempt = false;
        nbLiFiConnectStatus = 0;
    }
};
