#pragma once

#include "core/beamctl/LinkStatus.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>

// Follows the link from the status replies and the commands the program sends, and tells what
// happened to it in the user's terms: a join that worked, a join that failed, a link that went
// down without the user asking. It only listens: nothing here changes what the program does.
class LinkWatch : public QObject
{
    Q_OBJECT
public:
    enum class State { Off, Joining, On };
    // Why a join failed: its password kept failing and was given up, or no link came in time
    // (the network out of reach, or not answering).
    enum class Failure { PasswordGivenUp, NoLinkInTime };
    Q_ENUM(Failure)

    using QObject::QObject;

    // A connect command to the network went out (at start-up: a join nobody asked for, which is
    // told about only if it fails).
    void joinSent(const QString &ssid, bool atLaunch);
    // The program sent a disconnect itself: the link goes down because the user asked.
    void linkDropped();
    // A password that kept failing has been given up: the join failed.
    void gaveUp();
    // A status reply, as the session classified it, and the chosen network once the reply has
    // been acted on.
    void polled(LinkStatus::Reply reply, const QString &chosen);

    State state() const { return m_state; }
    // The network joined, or being joined; "" when none is known.
    QString network() const;

    // A join without a link after this long has failed.
    static constexpr std::chrono::milliseconds k_joinTimeLimit{30000};
    void setJoinTimeLimit(std::chrono::milliseconds limit) { m_limit = limit; }

signals:
    void joined(const QString &ssid);
    void joinFailed(const QString &ssid, LinkWatch::Failure why);
    void linkLost(const QString &ssid);

private:
    std::chrono::milliseconds m_limit = k_joinTimeLimit;
    State m_state = State::Off;
    bool m_joining = false;
    bool m_atLaunch = false;
    QString m_joiningNetwork;
    QElapsedTimer m_since;
    bool m_linkUp = false;
    QString m_linkedNetwork;
};
