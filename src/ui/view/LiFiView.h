#pragma once

#include "core/beamctl/NetworkRecord.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class ConnectButton;
class ImageView;
class NameLabel;

// One network row of the menu: check mark, name, padlock, signal strength and the connect button.
// The interface file "LiFiView" builds it; bindOutlets() connects the outlets once it is loaded.
class LiFiView : public QWidget
{
    Q_OBJECT
public:
    // The connect button's tag: whether joining the network needs a password.
    enum Protection : int { protectedNetwork = 1, openNetwork = 2 };

    explicit LiFiView(QWidget *parent = nullptr);

    // Outlets, bound by object name once the interface file has been loaded.
    QPointer<ConnectButton> connectButton;
    QPointer<ImageView> checkImageView;
    QPointer<NameLabel> nameTextField;
    QPointer<ImageView> padlockImageView;
    QPointer<ImageView> signalImageView;
    // A missing outlet is a fault of the interface file: it stops the program.
    void bindOutlets();

    // Fills the row from one network record, and brings a row that shows it already up to date:
    // only what differs changes, so a row under the user's pointer or finger stays as it is.
    // Shows the record; the check mark when it is the chosen network.
    virtual void adaptView(const NetworkRecord &network, bool chosen = false);

    // The signal picture for a strength.
    static QString signalImageName(NetworkRecord::Band band);
    // Where a network stands: the link is up on it, it is the one chosen (being joined, or
    // asked for), or neither.
    enum Standing : int { otherNetwork, chosenNetwork, connectedNetwork };
    // What a row shows, in words: protection, signal strength, and where it stands.
    static QString description(const NetworkRecord &network, Standing standing);
    // The same, named: what a screen reader says of an item that carries one text only.
    static QString spokenText(const NetworkRecord &network, Standing standing);
};
