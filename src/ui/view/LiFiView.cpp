#include "ui/view/LiFiView.h"

#include "core/beamctl/NetworkRecord.h"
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

QString LiFiView::description(const NetworkRecord &network, Standing standing)
{
    return NetworkRow::descriptionOf(network.isOpen, network.band(),
                                     NetworkRecord::canBeJoined(network.ssid), standing);
}

void LiFiView::adaptView(const NetworkRecord &network, bool chosen)
{
    showRow(NetworkRow(network, chosen, false, false));
}

void LiFiView::showRow(const NetworkRow &row)
{
    Q_ASSERT_X(connectButton && checkImageView && nameTextField && padlockImageView
                   && signalImageView,
               "LiFiView", "showRow before bindOutlets");

    // Protection: the padlock shows on protected networks only.
    connectButton->setTag(row.open ? openNetwork : protectedNetwork);
    padlockImageView->setHidden(row.open);

    signalImageView->setImageName(row.signalImage);

    // The button and the label keep the name as it came (the label draws it as row.shown, through
    // the same cleaning); what is read and shown as a tooltip is the shown name.
    connectButton->setNetwork(row.name);
    if (nameTextField->text() != row.name) {
        nameTextField->setText(row.name);
        connectButton->setText(row.name);
    }
    if (connectButton->accessibleName() != row.shown) {
        connectButton->setAccessibleName(row.shown);
        // Escaped: a name is never read as markup.
        connectButton->setToolTip(QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>")
                                      .arg(row.shown.toHtmlEscaped()));
    }
    if (!row.description.isEmpty() && connectButton->accessibleDescription() != row.description)
        connectButton->setAccessibleDescription(row.description);

    checkImageView->setHidden(!row.checked);
}
