#pragma once

#include "core/beamctl/NetworkRecord.h"
#include "ui/NetworkRow.h"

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

    // Fills the row from one network record, the check mark when it is the chosen network.
    virtual void adaptView(const NetworkRecord &network, bool chosen = false);
    // Shows the row as its model says, and brings a row that shows it already up to date: only
    // what differs changes, so a row under the user's pointer or finger stays as it is. The
    // button's description changes only when the row carries its words.
    void showRow(const NetworkRow &row);

    // The signal picture for a strength (the model's).
    static QString signalImageName(NetworkRecord::Band band)
    {
        return NetworkRow::signalImageName(band);
    }
    using Standing = NetworkRow::Standing;
    static constexpr Standing otherNetwork = NetworkRow::otherNetwork;
    static constexpr Standing chosenNetwork = NetworkRow::chosenNetwork;
    static constexpr Standing connectedNetwork = NetworkRow::connectedNetwork;
    // What a row shows, in words: protection, signal strength, and where it stands (the model's).
    static QString description(const NetworkRecord &network, Standing standing);
};
