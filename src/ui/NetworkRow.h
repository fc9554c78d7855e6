#pragma once

#include "core/beamctl/NetworkRecord.h"

#include <QCoreApplication>
#include <QString>

// What one network's row says, worked out once from its record, the chosen network and the
// network the link is up on. Both menus draw the row from this value: our own menu's row (its
// widgets and what a screen reader reads of it and of its item) and the item a tray host draws
// (the action's label, check mark, enabled state, picture and spoken sentence). Nothing that
// shows a row computes a text of its own, so the two menus cannot tell different stories.
class NetworkRow
{
    // The row's words keep the row view's name among the translations.
    Q_DECLARE_TR_FUNCTIONS(LiFiView)
public:
    // Where a network stands: the link is up on it, it is the one chosen (being joined, or
    // asked for), or neither.
    enum Standing : int { otherNetwork, chosenNetwork, connectedNetwork };

    NetworkRow() = default;
    // `words`: whether the sentences are wanted (someone reads them); without, they stay empty.
    NetworkRow(const NetworkRecord &network, bool chosen, bool connected, bool words = true);

    // The name as the tool gave it: what a click joins (the button carries it).
    QString name;
    // The name as every part of both menus shows and says it: one harmless line, control
    // characters, direction overrides, a NUL and bytes that were not UTF-8 drawn as U+FFFD,
    // bounded in length.
    QString shown;
    // The item's text: the shown name with "&" doubled, so that a name is never a mnemonic.
    QString label;
    // Whether the name can be given to the tool whole; a row that cannot is still listed.
    bool joinable = true;
    bool open = true;
    NetworkRecord::Band band = NetworkRecord::Band::None;
    // The signal picture, by name.
    QString signalImage;
    // The check mark: the chosen network.
    bool checked = false;
    Standing standing = otherNetwork;
    // Protection, signal and standing in words: what a reader says after the name.
    QString description;
    // The same with the name first: what a host that carries one text reads.
    QString spoken;

    bool operator==(const NetworkRow &) const = default;

    static QString signalImageName(NetworkRecord::Band band);
    // The description's sentence, and the spoken one (`shown` is the name as shown).
    static QString descriptionOf(bool open, NetworkRecord::Band band, bool joinable,
                                 Standing standing);
    static QString spokenOf(const QString &shown, bool open, NetworkRecord::Band band,
                            bool joinable, Standing standing);
};
