#include "ui/view/StatusView.h"

#include "ui/view/ImageView.h"

#include <QLabel>

StatusView::StatusView(QWidget *parent)
    : QWidget(parent)
{
    // The header's item is disabled so that nothing selects it; its words stay fully legible.
    QPalette colours = palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
        colours.setColor(QPalette::Disabled, role, colours.color(QPalette::Active, role));
    setPalette(colours);
}

void StatusView::bindOutlets()
{
    imageView = findChild<ImageView *>(QStringLiteral("imageView"));
    statusTextField = findChild<QLabel *>(QStringLiteral("statusTextField"));
    Q_ASSERT_X(imageView && statusTextField, "StatusView", "interface file lacks an outlet");
}

void StatusView::update(const QString &text, const QString &imageName)
{
    // The same state again (as most polls report) changes nothing on the way.
    if (m_requested && text == m_requestedText && imageName == m_requestedImage)
        return;
    m_requested = true;
    m_requestedText = text;
    m_requestedImage = imageName;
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
    setAccessibleName(text);
    if (statusTextField) {
        statusTextField->setText(text);
        statusTextField->setAccessibleName(text);
    }
    // Drawn as it is even though the header's item is disabled: a dot is no control.
    if (imageView)
        imageView->setImageName(imageName);
}
