/*
 * Follows one join from its command until a status poll shows the link up, the time limit passes
 * or the password is given up, and spots a link lost without the user asking. joinSent,
 * linkDropped and gaveUp record what the program did; polled reads each reply against that record
 * and emits joined, joinFailed or linkLost, at most one outcome per join.
 */
#include "core/LinkWatch.h"

void LinkWatch::joinSent(const QString &ssid, bool atLaunch)
{
    m_joining = true;
    m_atLaunch = atLaunch;
    m_joiningNetwork = ssid;
    m_since.start();
    // A join starts with a disconnect (or after one, at start-up).
    m_linkUp = false;
}

void LinkWatch::linkDropped()
{
    m_linkUp = false;
    m_joining = false;
}

void LinkWatch::gaveUp()
{
    if (!m_joining)
        return;
    m_joining = false;
    emit joinFailed(m_joiningNetwork, Failure::PasswordGivenUp);
}

QString LinkWatch::network() const
{
    switch (m_state) {
    case State::On:
        return m_linkedNetwork;
    case State::Joining:
        return m_joining ? m_joiningNetwork : QString();
    case State::Off:
        break;
    }
    return QString();
}

void LinkWatch::polled(LinkStatus::Reply reply, const QString &chosen)
{
    if (reply == LinkStatus::Reply::Connected) {
        m_state = State::On;
        if (m_joining) {
            m_joining = false;
            m_linkedNetwork = m_joiningNetwork;
            if (!m_atLaunch)
                emit joined(m_joiningNetwork);
        } else if (!m_linkUp) {
            // A link found up with no join sent takes the chosen network on its first Connected
            // reply only.
            m_linkedNetwork = chosen;
        }
        m_linkUp = true;
        return;
    }
    const bool inProgress = reply == LinkStatus::Reply::InProgress;
    m_state = inProgress ? State::Joining : State::Off;
    if (inProgress)
        return;
    // linkDropped has cleared m_linkUp already, so a disconnect the program sent is never reported
    // as lost.
    if (m_linkUp) {
        m_linkUp = false;
        emit linkLost(m_linkedNetwork);
    }
    // With the 30000 ms default, a NotConnected reply 31 s after joinSent fails the join; one at
    // 10 s leaves it waiting.
    if (m_joining && m_since.hasExpired(m_limit.count())) {
        m_joining = false;
        emit joinFailed(m_joiningNetwork, Failure::NoLinkInTime);
    }
}
