#pragma once

#include <QAbstractButton>
#include <QColor>

class QMenu;
class QPainter;

// A network row's connect button: it covers the whole row and looks like a menu item, with the
// row's pictures and name laid out inside it. It carries its network as data: the name, and a tag
// that says whether the network needs a password. Its text (the name again, for tooltips and
// screen readers) is never drawn: the name label shows it.
//
// The button takes no keyboard focus and passes keys on: the menu moves its highlight with the
// arrow keys and triggers the row's item on Enter, which clicks this button. Mouse moves go on to
// the menu too, so that the menu knows which row the pointer is on.
class ConnectButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(int tag READ tag WRITE setTag)
    Q_PROPERTY(QString network READ network WRITE setNetwork)
public:
    explicit ConnectButton(QWidget *parent = nullptr);

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    QString network() const { return m_network; }
    void setNetwork(const QString &name) { m_network = name; }

    // Drawn as the menu's current item: the row is its menu's active item, or is being pressed.
    // Outside a menu, while the pointer is over it.
    bool isHighlighted() const;
    // The colour for text and pictures inside a button, following its highlight.
    static QColor contentColor(const QWidget *content);
    // Draws the highlight over the whole button, in the button's coordinates.
    void paintHighlight(QPainter &painter) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    // The widget that sits directly in a menu (the row), and that menu; null outside a menu.
    QWidget *menuItemWidget(QMenu **menu) const;
    int m_tag = 0;
    QString m_network;
};
