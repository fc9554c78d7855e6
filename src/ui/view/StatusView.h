#pragma once

#include <QPointer>
#include <QWidget>

class ImageView;
class QLabel;

// The menu's header: the link state in words beside a coloured dot.
class StatusView : public QWidget
{
    Q_OBJECT
public:
    explicit StatusView(QWidget *parent = nullptr);

    // Outlets, bound by object name once the interface file has been loaded.
    QPointer<ImageView> imageView;
    QPointer<QLabel> statusTextField;
    void bindOutlets();

    // Shows the text and the named image once control is back in the event loop; returns at once.
    // Updates are applied in the order they were asked for.
    virtual void update(const QString &text, const QString &imageName);
    using QWidget::update;

    QString text() const;
    QString imageName() const { return m_imageName; }

private:
    void apply(const QString &text, const QString &imageName);
    QString m_imageName;
    // What update() asked for last, shown or on its way.
    bool m_requested = false;
    QString m_requestedText;
    QString m_requestedImage;
};
