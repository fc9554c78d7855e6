#pragma once

#include <QPointer>
#include <QWidgetAction>

// A menu item that carries one view, or none (then the menu shows its title): the header with
// the state, one network's row, or the placeholder "..." that stands where the rows begin.
//
// The view is handed to the menu as a widget the item creates rather than as its default widget:
// a default widget leaves the menu by being reparented, which walks every widget of the menu. A
// created widget that leaves the menu (the item is moved, say) is only hidden and kept for the
// next time the menu asks for it, so that the row the user sees is never built again.
class ListMenuItem : public QWidgetAction
{
    Q_OBJECT
public:
    explicit ListMenuItem(QObject *parent = nullptr);
    ~ListMenuItem() override;

    QWidget *view() const { return m_view; }
    // What a screen reader says of the item after its name (the item is what takes the focus
    // in the menu, not the row's button). Kept off the action's own properties, whose changes
    // would lay an open menu out again.
    void setAccessibleDescription(const QString &description);
    QString accessibleDescription() const { return m_description; }
    // Gives the item its view, which it then owns; a view it had before is deleted. An item that
    // is in a menu already is put back at its place there, since a menu asks for an item's widget
    // only when the item is added.
    void setView(QWidget *view);
    // The menu's caption (the header): it only tells, and the keyboard passes it by, so a screen
    // reader would never meet it. It is what the reader hears as the menu opens with nothing
    // highlighted: it has the reader's focus until an item is highlighted.
    void setCaption(bool caption) { m_caption = caption; }
    bool isCaption() const { return m_caption; }
    // Whether the view is kept out of the scroll arrows' bands (rows are). The header stands
    // first, where the top band is when the menu does not scroll, and is never clipped.
    void setKeptOutOfScrollBands(bool kept) { m_keptOutOfBands = kept; }
    // Whether some of the view shows between the scroll bands of the menu it is in (known for
    // views kept out of the bands only). A long menu scrolls most rows out of sight.
    bool isInSight() const { return m_inSight; }
    // Qt repaints an opaque widget only when the widget itself changes, not when the view under
    // it does. A part of a view that draws the view's look beneath itself (a picture on a row
    // that may be highlighted) is opaque: when that look changes, this repaints those parts too.
    // The menu's own highlight is followed here; a view that changes its look in other ways (a
    // button held down) calls this.
    static void repaintOpaqueParts(QWidget *view);

signals:
    // The view has just come into sight: scrolled in, or laid out in a menu that opens.
    void cameIntoSight();

protected:
    QWidget *createWidget(QWidget *parent) override;
    void deleteWidget(QWidget *widget) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class RowsMenuWatch;
    // A long menu scrolls, and draws its scroll arrows in bands along its top and bottom edges.
    // The menu keeps its own items out of them; a row is a widget of its own, kept out here.
    void clipToMenu();

    QPointer<QWidget> m_view;
    QString m_description;
    bool m_viewInMenu = false;
    bool m_keptOutOfBands = true;
    bool m_caption = false;
    bool m_inSight = false;
};
