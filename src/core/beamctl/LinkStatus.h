#pragma once

#include "core/beamctl/Protocol.h"

#include <QString>

// What a status reply of the tool says about the link. The reply is compared whole, its line end
// included: "ASSOCIATED" without one is no state word.
namespace LinkStatus {

enum class Reply {
    Connected, // "ASSOCIATED\n"
    NotConnected, // "DISASSOCIATED\n"
    InProgress, // one of the three words of a join under way
    Other, // no state word: no adapter, the tool's launch error, anything else
};

inline Reply classify(const QString &status)
{
    if (status == Key::LiFiStatus::k_ASSOCIATED)
        return Reply::Connected;
    if (status == Key::LiFiStatus::k_DISASSOCIATED)
        return Reply::NotConnected;
    if (status == Key::LiFiStatus::k_AUTHENTICATED
        || status == Key::LiFiStatus::k_ASSOCIATION_REQUESTED
        || status == Key::LiFiStatus::k_AUTHENTICATION_REQUESTED)
        return Reply::InProgress;
    return Reply::Other;
}

} // namespace LinkStatus
