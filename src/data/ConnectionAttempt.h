#pragma once

#include <QString>
#include <QtGlobal>

// Where a connection attempt stands. The four fields change together: whatever ends or starts an
// attempt goes through the operations below, so that no path resets only some of them.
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

    // A connect command to ssid goes out now: counting starts again.
    void begin(const QString &ssid, bool withPassword)
    {
        SSIDtoConnect = ssid;
        isSavedPassWord = withPassword;
        isConnectedAttempt = true;
        nbLiFiConnectStatus = 0;
    }
    // The attempt is settled or abandoned: nothing is counted any more. The network's name stays
    // until the link comes up (it is what a later "connected" report commits).
    void end()
    {
        isSavedPassWord = false;
        isConnectedAttempt = false;
        nbLiFiConnectStatus = 0;
    }
    // Stops counting without judging (the launch join is never counted).
    void stopCounting()
    {
        isConnectedAttempt = false;
        nbLiFiConnectStatus = 0;
    }
};
