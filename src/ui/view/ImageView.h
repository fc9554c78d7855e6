#pragma once

#include <QHashFunctions>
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
    // What a rendering depends on.
    struct Rendering
    {
        QString name;
        QSize size;
        qreal ratio = 0;
        bool tinted = false; // otherwise in the picture's own colours
        QRgb colour = 0;
        bool operator==(const Rendering &) const = default;
        friend size_t qHash(const Rendering &r, size_t seed = 0)
        {
            return qHashMulti(seed, r.name, r.size.width(), r.size.height(), r.ratio, r.tinted,
                              r.colour);
        }
    };

    // One rendering of each picture, size and colour, shared by every view that shows it.
    static QPixmap renderedPicture(const Rendering &r);

    QString m_imageName;
    bool m_template = false;
    // The last rendering, reused while name, size, density and colour stay the same.
    QPixmap m_rendered;
    Rendering m_renderedFor;
};
