#include "ui/view/LiFiView.h"

#include <QAbstractButton>
#include <QLabel>

LiFiView::LiFiView(QWidget *parent)
    : QWidget(parent)
{
}

void LiFiView::bindOutlets()
{
    connectButton = findChild<QAbstractButton *>(QStringLiteral("connectButton"));
    checkImageView = findChild<QLabel *>(QStringLiteral("checkImageView"));
    nameTextField = findChild<QLabel *>(QStringLiteral("nameTextField"));
    padlockImageView = findChild<QLabel *>(QStringLiteral("padlockImageView"));
    signalImageView = findChild<QLabel *>(QStringLiteral("signalImageView"));
}

void LiFiView::adaptView(const QJsonObject &liFiDic)
{
    Q_UNUSED(liFiDic);
}
