#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;

// One network row of the menu: check mark, name, padlock, signal strength and the connect button.
class LiFiView : public QWidget
{
    Q_OBJECT
public:
    explicit LiFiView(QWidget *parent = nullptr);

    // Outlets, bound by object name once the interface file has been loaded.
    QPointer<QAbstractButton> connectButton;
    QPointer<QLabel> checkImageView;
    QPointer<QLabel> nameTextField;
    QPointer<QLabel> padlockImageView;
    QPointer<QLabel> signalImageView;
    void bindOutlets();

    virtual void adaptView(const QJsonObject &liFiDic);
};
