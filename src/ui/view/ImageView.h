#pragma once

#include <QHashFunctions>
#include <QPixmap>
#include <QPointer>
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

    // For a picture in a menu row whose only other drawing is the row's highlight: the picture
    // draws the menu and the highlight beneath itself and counts as opaque, so that a new picture
    // repaints the picture alone instead of every layer under it (a long open menu whose signal
    // bars change on every refresh). Where the menu is see-through or styled by a style sheet,
    // the layers beneath draw themselves as usual.
    void setDrawsMenuBeneath(bool draws);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The menu beneath, when this picture can draw it; otherwise null.
    QWidget *menuToDrawBeneath() const;
    // Looks again for the menu to draw beneath; the picture is opaque while it has one.
    void followMenuBeneath();
    void paintMenuBeneath(QPainter &painter, QWidget *menu) const;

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
    bool m_drawsBeneath = false;
    QPointer<QWidget> m_menuBeneath;
    // The last rendering, reused while name, size, density and colour stay the same.
    QPixmap m_rendered;
    Rendering m_renderedFor;
};
