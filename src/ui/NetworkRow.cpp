/*
 * Turns one network record into the texts and flags of its menu row. The constructor copies the
 * record's name, protection and band, and derives the shown name, the label, the signal picture
 * and the standing. Only when `words` is set does it build the two sentences through descriptionOf
 * and spokenOf. Both sentence builders share strengthWords and check the same cases in the same
 * order.
 */
#include "ui/NetworkRow.h"

#include "ui/Texts.h"
#include "ui/view/NameLabel.h"

// Connected outranks chosen: with both true, standing is connectedNetwork, while checked still
// follows chosen alone.
NetworkRow::NetworkRow(const NetworkRecord &network, bool chosen, bool connected, bool words)
    : name(network.ssid)
    , shown(NameLabel::shownName(network.ssid))
    , joinable(NetworkRecord::canBeJoined(network.ssid))
    , open(network.isOpen)
    , band(network.band())
    , signalImage(signalImageName(band))
    , checked(chosen)
    , standing(connected    ? connectedNetwork
                   : chosen ? chosenNetwork
                            : otherNetwork)
{
    // Set in the body, after every member is initialised, so shown already holds the display name
    // here.
    label = shown;
    // A name like "A&B" becomes "A&&B", which a menu draws as "A&B" without taking B as a
    // mnemonic.
    label.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // Without words, description and spoken stay empty strings.
    if (words) {
        description = descriptionOf(open, band, joinable, standing);
        spoken = spokenOf(shown, open, band, joinable, standing);
    }
}

QString NetworkRow::signalImageName(NetworkRecord::Band band)
{
    // Excellent breaks out to the shared return below, which also serves any value outside the
    // enum.
    switch (band) {
    case NetworkRecord::Band::None:
        return Key::PictureName::k_Wifi_0;
    case NetworkRecord::Band::Weak:
        return Key::PictureName::k_Wifi_25;
    case NetworkRecord::Band::Fair:
        return Key::PictureName::k_Wifi_50;
    case NetworkRecord::Band::Good:
        return Key::PictureName::k_Wifi_75;
    case NetworkRecord::Band::Excellent:
        break;
    }
    return Key::PictureName::k_Wifi_100;
}

namespace {
QString strengthWords(NetworkRecord::Band band)
{
    // None, and any unlisted value, falls through to "very weak".
    switch (band) {
    case NetworkRecord::Band::Excellent:
        return NetworkRow::tr("excellent", "signal strength");
    case NetworkRecord::Band::Good:
        return NetworkRow::tr("good", "signal strength");
    case NetworkRecord::Band::Fair:
        return NetworkRow::tr("fair", "signal strength");
    case NetworkRecord::Band::Weak:
        return NetworkRow::tr("weak", "signal strength");
    case NetworkRecord::Band::None:
        break;
    }
    return NetworkRow::tr("very weak", "signal strength");
}
} // namespace

QString NetworkRow::descriptionOf(bool open, NetworkRecord::Band band, bool joinable,
                                  Standing standing)
{
    const QString strength = strengthWords(band);
    // A name with a zero character or a byte that was not UTF-8 in it cannot be passed on whole:
    // a click on it does nothing.
    if (!joinable) {
        // Joinability is checked before standing, so a network that cannot be joined never says
        // connected or chosen.
        return open ? tr("Open network, signal %1, cannot be joined").arg(strength)
                    : tr("Protected network, signal %1, cannot be joined").arg(strength);
    }
    switch (standing) {
    case connectedNetwork:
        return open ? tr("Open network, signal %1, connected").arg(strength)
                    : tr("Protected network, signal %1, connected").arg(strength);
    case chosenNetwork:
        return open ? tr("Open network, signal %1, chosen").arg(strength)
                    : tr("Protected network, signal %1, chosen").arg(strength);
    case otherNetwork:
        break;
    }
    return open ? tr("Open network, signal %1").arg(strength)
                : tr("Protected network, signal %1").arg(strength);
}

QString NetworkRow::spokenOf(const QString &shown, bool open, NetworkRecord::Band band,
                             bool joinable, Standing standing)
{
    const QString strength = strengthWords(band);
    // Said as the row shows the name: no control character, no byte that was not UTF-8 (a zero
    // character would end the text on the bus, controls would be read out as nothing).
    // %1 is the network's name, %2 its signal strength.
    if (!joinable) {
        // Both arguments are filled in one arg call, so a "%2" inside a network's name is left as
        // text rather than replaced by the strength.
        return open ? tr("%1, open network, signal %2, cannot be joined").arg(shown, strength)
                    : tr("%1, protected network, signal %2, cannot be joined").arg(shown, strength);
    }
    switch (standing) {
    case connectedNetwork:
        return open ? tr("%1, open network, signal %2, connected").arg(shown, strength)
                    : tr("%1, protected network, signal %2, connected").arg(shown, strength);
    case chosenNetwork:
        return open ? tr("%1, open network, signal %2, chosen").arg(shown, strength)
                    : tr("%1, protected network, signal %2, chosen").arg(shown, strength);
    case otherNetwork:
        break;
    }
    return open ? tr("%1, open network, signal %2").arg(shown, strength)
                : tr("%1, protected network, signal %2").arg(shown, strength);
}
