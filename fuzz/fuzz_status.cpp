// The tool's status reply through getStatus(): the header, the disconnect item, the attempt
// state machine and the tool-missing path. The first byte sets the attempt state beforehand.
#include "FuzzController.h"
#include "ui/Texts.h"

#include "ui/view/StatusView.h"

#include <QAction>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {
FuzzController *controller = nullptr;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_status: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    controller = FuzzController::launch(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FuzzController *c = controller;
    const uint8_t state = data[0];
    // Where the attempt stands, reached through its own operations: a user's join or the
    // start-up's, with a password or not, and up to fifteen failures seen.
    ConnectionAttempt attempt;
    if (state & 1)
        attempt.joinSent(QStringLiteral("Fuzz"), state & 2);
    else
        attempt.launchJoinSent(QStringLiteral("Fuzz"), state & 2);
    for (int i = 0; i < ((state >> 2) & 15); ++i)
        attempt.notConnectedSeen();
    // The network being joined is in range once (its failures count), and is not otherwise.
    static bool listed = false;
    const bool inRange = state & 64;
    if (inRange != listed) {
        listed = inRange;
        c->listReply = inRange ? QStringLiteral(R"([{"SSID":"Fuzz","RSSI":"50","Encrypt":"WPA2"}])")
                               : QStringLiteral("[]");
        c->getList();
        FuzzController::betweenTicks();
    }
    c->session()->resumeAttempt(attempt);
    const QString reply
        = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    c->statusReply = reply;
    c->removals = 0;
    const bool wouldForget = reply == Key::LiFiStatus::k_DISASSOCIATED && attempt.isConnectedAttempt
        && attempt.isSavedPassWord && attempt.nbLiFiConnectStatus >= 10 && inRange;

    c->getStatus();
    FuzzController::betweenTicks();

    const bool connected = reply == Key::LiFiStatus::k_ASSOCIATED;
    const bool inProgress = reply == Key::LiFiStatus::k_AUTHENTICATED
        || reply == Key::LiFiStatus::k_ASSOCIATION_REQUESTED
        || reply == Key::LiFiStatus::k_AUTHENTICATION_REQUESTED;
    const bool noAdapter = reply == Key::Beamctl::k_responceNoInterface;
    const QString header = connected ? Key::LiFiStates::k_On
        : inProgress                 ? Key::LiFiStates::k_Other
        : noAdapter                  ? Key::LiFiStates::k_NoAdapter
                                     : Key::LiFiStates::k_Off;
    if (c->statusView->text() != header)
        fail("the header does not match the reply");
    if (c->disconnnectMenuItem->isVisible() != connected)
        fail("the disconnect item is shown without a link, or hidden with one");
    if (c->removals != (wouldForget ? 1 : 0))
        fail("a password was forgotten on the wrong reply");
    if (reply.contains(Key::Error::k_beamctlInstall) && (c->timer || !c->errorWindow))
        fail("the tool is missing but polling goes on");
    return 0;
}
