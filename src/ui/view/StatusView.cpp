#include "ui/view/StatusView.h"

#include "platform/Images.h"

#include <QLabel>

StatusView::StatusView(QWidget *parent)
    : QWidget(parent)
{
}

void StatusView::bindOutlets()
{
    imageView = findChild<QLabel *>(QStringLiteral("imageView"));
    statusTextField = findChild<QLabel *>(QStringLiteral("statusTextField"));
    Q_ASSERT_X(imageView && statusTextField, "StatusView", "interface file lacks an outlet");
}

void StatusView::update(const QString &text, const QString &imageName)
{
    QMetaObject::invokeMethod(
        this, [this, text, imageName] { apply(text, imageName); }, Qt::QueuedConnection);
}

QString StatusView::text() const
{
    return statusTextField ? statusTextField->text() : QString();
}

void StatusView::apply(const QString &text, const QString &imageName)
{
    m_imageName = imageName;
    if (statusTextField)
        statusTextField->setText(text);
    if (imageView) {
        const int side = imageView->height() > 0 ? imageView->height() : 12;
        imageView->setPixmap(
            Images::pixmapNamed(imageName, QSize(side, side), devicePixelRatioF()));
    }
}
