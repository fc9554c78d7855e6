/*
 * Pairs each view class's name with a factory, through Bundle::registerViewClass, that builds that
 * view under a given parent widget.
 */
#include "ui/view/ViewClasses.h"

#include "ui/nib/Bundle.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/ImageView.h"
#include "ui/view/LiFiView.h"
#include "ui/view/NameLabel.h"
#include "ui/view/StatusView.h"

// A factory only constructs the view; LiFiView and StatusView bind their outlets later, in
// bindOutlets(), once their children are loaded.
void ViewClasses::registerAll()
{
    // The parent goes straight to the constructor, so a view built with one is owned and deleted
    // by it.
    Bundle::registerViewClass(QStringLiteral("LiFiView"),
                              [](QWidget *p) { return new LiFiView(p); });
    Bundle::registerViewClass(QStringLiteral("StatusView"),
                              [](QWidget *p) { return new StatusView(p); });
    Bundle::registerViewClass(QStringLiteral("ConnectButton"),
                              [](QWidget *p) { return new ConnectButton(p); });
    Bundle::registerViewClass(QStringLiteral("NameLabel"),
                              [](QWidget *p) { return new NameLabel(p); });
    Bundle::registerViewClass(QStringLiteral("ImageView"),
                              [](QWidget *p) { return new ImageView(p); });
}
