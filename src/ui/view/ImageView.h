#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

// A named image from the resources, drawn at the view's size and the screen's pixel density,
// centred. A name that the resources do not hold shows nothing. A template image keeps only its
// shapes and their opacity and takes the colour of the text around it, so that it reads in light
// and dark menus and on a highlighted row alike.
class ImageView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString imageName READ imageName WRITE setImageName)
    Q_PROPERTY(bool templateImage READ isTemplateImage WRITE setTemplateImage)
public:
    explicit ImageView(QWidget *parent = nullptr);

    QString imageName() const { return m_imageName; }
    void setImageName(const QString &name);
    bool isTemplateImage() const { return m_template; }
    void setTemplateImage(bool isTemplate);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_imageName;
    bool m_template = false;
    // The last rendering, reused while name, size, density and colour stay the same.
    QPixmap m_rendered;
    QString m_renderedKey;
};
