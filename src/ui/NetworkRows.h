#pragma once

#include "core/beamctl/NetworkRecord.h"
#include <QHash>

#include <QAccessible>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class ListMenuItem;
class NetworkRow;
class LiFiView;
class QAction;
class QMenu;

// The network rows of the menu, one per network name, between two fixed items: the placeholder
// "..." (shown only while there is no row) and the item that follows the list. Rows are kept by
// name from one list to the next and updated in place: a row whose record did not change is not
// touched, a changed strength, padlock or check mark changes that row's widgets only.
//
// An open menu brings up to date only the rows in sight, each other row as it scrolls into sight.
//
// While the menu is open it holds still: rows that would arrive, leave or move wait until it
// closes, so the row under the pointer, the highlighted one and the scroll position stay what
// they were. A menu that shows no row yet takes its rows at once.
//
// The rows' descriptions (what a screen reader or a tray host reads) are written only while one
// of them can read them; a screen reader that starts finds every row described at once.
class NetworkRows : public QObject, private QAccessible::ActivationObserver
{
    Q_OBJECT
public:
    // Makes the item of a new row, its view adapted to the record and wired.
    using ItemFactory = std::function<ListMenuItem *(const NetworkRecord &network, bool chosen)>;

    NetworkRows(QMenu *menu, QAction *placeholder, QAction *end, ItemFactory makeItem,
                QObject *parent = nullptr);
    ~NetworkRows() override;

    // Shows these networks, one record per name, in this order, the check mark on the chosen one.
    void show(const NetworkList &networks, const QString &chosen);
    // Rows in the menu now.
    qsizetype count() const { return m_order.size(); }
    // Names of the rows in the menu, top to bottom.
    QStringList names() const { return m_order; }
    // A row, up to date.
    ListMenuItem *item(const QString &name);
    LiFiView *row(const QString &name);
    // Whether a tray draws the menu from the items: they then carry the signal too (picture and
    // description), which in our own menu only the rows' widgets show.
    void setItemsExported(bool exported);
    bool itemsExported() const { return m_itemsExported; }
    // The network the link is up on now ("" when none): its row is described as connected,
    // the chosen one otherwise as chosen.
    void setLinkedNetwork(std::function<QString()> linked) { m_linked = std::move(linked); }
    // True while changes wait for the menu to close.
    bool isHeldBack() const { return m_heldBack; }
    // Brings every row up to what the last list said (rows wait while nobody looks at them).
    void bringUpToDate();

signals:
    // The rows in the menu changed (arrived, left or moved).
    void countChanged(qsizetype count);

private:
    void accessibilityActiveChanged(bool active) override;
    void apply(const NetworkList &networks, bool structure);
    // Whether the rows are those of these networks, in their order.
    bool inOrder(const NetworkList &networks) const;
    // Brings a row up to date: its view, and its item's name, description and check state. A row
    // already showing this record, with the same choice and export, is left as it is.
    void describe(ListMenuItem *item, const NetworkRecord &network);
    // The item's side of a row: what a tray host draws and what a reader meets in our menu.
    void showOnItem(ListMenuItem *item, const NetworkRow &row) const;
    // Brings a row up to date if it shows, or if its item is read anyway; otherwise marks it to
    // be brought up to date when it comes into sight.
    void describeInSight(ListMenuItem *item, const NetworkRecord &network);
    // A row that comes into sight takes the list it did not take.
    void catchUp(ListMenuItem *item, const QString &name);
    bool everyRowRead() const;
    void placeInOrder();
    // Neither our own menu shows the rows now, nor a tray host reads their items.
    bool nobodyLooks() const;

    QPointer<QMenu> m_menu;
    QPointer<QAction> m_placeholder;
    QPointer<QAction> m_end;
    ItemFactory m_makeItem;
    std::function<QString()> m_linked;
    QHash<QString, ListMenuItem *> m_items;
    // What a row shows of its record: the strength only by its band, as the picture and the
    // words for it do.
    struct Described
    {
        NetworkRecord::Band band = NetworkRecord::Band::None;
        bool open = false;
        bool chosen = false;
        bool linked = false;
        bool exported = false;
        bool read = false; // described in words
        bool operator==(const Described &) const = default;
    };
    QHash<QString, Described> m_described;
    QStringList m_order;
    NetworkList m_wanted;
    QString m_chosen;
    bool m_heldBack = false;
    bool m_itemsExported = false;
    bool m_readerActive = false; // a screen reader, or another assistive tool, is listening
    // Rows that did not take the last list yet.
    bool m_stale = false;
    // Rows of the open menu that did not take the last list, being out of sight.
    QSet<ListMenuItem *> m_unseen;
};
