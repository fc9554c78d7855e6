#include "ui/view/LiFiView.h"

#include "core/beamctl/NetworkRecord.h"
#include "ui/Texts.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/ImageView.h"
#include "ui/view/NameLabel.h"

namespace {
template <typename Outlet> QPointer<Outlet> bound(const LiFiView *view, const char *name)
{
    auto *outlet = view->findChild<Outlet *>(QLatin1String(name));
    if (!outlet)
        qFatal("LiFiView: the interface file does not connect the outlet %s", name);
    return outlet;
}

// Only the button takes the pointer: the pictures and the name are drawn on it.
void letPointerThrough(QWidget *widget)
{
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
}
} // namespace

LiFiView::LiFiView(QWidget *parent)
    : QWidget(parent)
{
    // Moves must reach the menu, which tracks the row under the pointer.
    setMouseTracking(true);
}

void LiFiView::bindOutlets()
{
    connectButton = bound<ConnectButton>(this, "connectButton");
    checkImageView = bound<ImageView>(this, "checkImageView");
    nameTextField = bound<NameLabel>(this, "nameTextField");
    padlockImageView = bound<ImageView>(this, "padlockImageView");
    signalImageView = bound<ImageView>(this, "signalImageView");
    for (QWidget *content : {static_cast<QWidget *>(checkImageView.data()),
                             static_cast<QWidget *>(nameTextField.data()),
                             static_cast<QWidget *>(padlockImageView.data()),
                             static_cast<QWidget *>(signalImageView.data())})
        letPointerThrough(content);
    // Between a picture and the menu, only the button's highlight is drawn: the pictures can draw
    // it themselves, and a picture that changes then repaints alone.
    for (ImageView *picture :
         {checkImageView.data(), padlockImageView.data(), signalImageView.data()})
        picture->setDrawsMenuBeneath(true);
}

QString LiFiView::signalImageName(NetworkRecord::Band band)
{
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
QString strengthWords(const NetworkRecord &network)
{
    switch (network.band()) {
    case NetworkRecord::Band::Excellent:
        return LiFiView::tr("excellent", "signal strength");
    case NetworkRecord::Band::Good:
        return LiFiView::tr("good", "signal strength");
    case NetworkRecord::Band::Fair:
        return LiFiView::tr("fair", "signal strength");
    case NetworkRecord::Band::Weak:
        return LiFiView::tr("weak", "signal strength");
    case NetworkRecord::Band::None:
        break;
    }
    return LiFiView::tr("very weak", "signal strength");
}
} // namespace

QString LiFiView::description(const NetworkRecord &network, Standing standing)
{
    const QString strength = strengthWords(network);
    const bool open = network.isOpen;
    // A name with a zero character or a byte that was not UTF-8 in it cannot be passed on whole:
    // a click on it does nothing.
    if (!NetworkRecord::canBeJoined(network.ssid)) {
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

QString LiFiView::spokenText(const NetworkRecord &network, Standing standing)
{
    const QString strength = strengthWords(network);
    const bool open = network.isOpen;
    // Said as the row shows it: no control character, no byte that was not UTF-8 (a zero
    // character would end the text on the bus, controls would be read out as nothing).
    const QString name = NameLabel::shownName(network.ssid);
    // %1 is the network's name, %2 its signal strength.
    if (!NetworkRecord::canBeJoined(network.ssid)) {
        return open ? tr("%1, open network, signal %2, cannot be joined").arg(name, strength)
                    : tr("%1, protected network, signal %2, cannot be joined").arg(name, strength);
    }
    switch (standing) {
    case connectedNetwork:
        return open ? tr("%1, open network, signal %2, connected").arg(name, strength)
                    : tr("%1, protected network, signal %2, connected").arg(name, strength);
    case chosenNetwork:
        return open ? tr("%1, open network, signal %2, chosen").arg(name, strength)
                    : tr("%1, protected network, signal %2, chosen").arg(name, strength);
    case otherNetwork:
        break;
    }
    return open ? tr("%1, open network, signal %2").arg(name, strength)
                : tr("%1, protected network, signal %2").arg(name, strength);
}

void LiFiView::adaptView(const NetworkRecord &network, bool chosen)
{
    Q_ASSERT_X(connectButton && checkImageView && nameTextField && padlockImageView
                   && signalImageView,
               "LiFiView", "adaptView before bindOutlets");

    // Protection: the padlock shows on protected networks only.
    const bool open = network.isOpen;
    connectButton->setTag(open ? openNetwork : protectedNetwork);
    padlockImageView->setHidden(open);

    signalImageView->setImageName(signalImageName(network.band()));

    const QString &name = network.ssid;
    connectButton->setNetwork(name);
    if (nameTextField->text() != name) {
        nameTextField->setText(name);
        connectButton->setText(name);
        // Escaped: a name is never read as markup.
        connectButton->setToolTip(QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>")
                                      .arg(NameLabel::displayText(name, 256).toHtmlEscaped()));
    }

    checkImageView->setHidden(!chosen);
}
