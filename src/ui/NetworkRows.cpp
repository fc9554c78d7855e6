#include "ui/NetworkRows.h"

#include "core/beamctl/NetworkRecord.h"
#include "ui/NetworkRow.h"
#include "ui/Texts.h"
#include "ui/pictures/Images.h"
#include "ui/view/LiFiView.h"
#include "ui/view/ListMenuItem.h"

#include <QAccessible>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <utility>

NetworkRows::NetworkRows(QMenu *menu, QAction *placeholder, QAction *end, ItemFactory makeItem,
                         QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_placeholder(placeholder)
    , m_end(end)
    , m_makeItem(std::move(makeItem))
{
    // What a closed menu's rows did not take yet, they take as it opens, before it is laid out;
    // so do the rows that were scrolled out of sight the last time it was open.
    connect(menu, &QMenu::aboutToShow, this, &NetworkRows::bringUpToDate);
    // What waited while the menu was open comes in once it has closed.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        if (m_heldBack)
            QTimer::singleShot(0, this, [this] {
                if (m_heldBack && m_menu && !m_menu->isVisible())
                    show(m_wanted, m_chosen);
            });
    });
    m_readerActive = QAccessible::isActive();
    QAccessible::installActivationObserver(this);
}

NetworkRows::~NetworkRows()
{
    QAccessible::removeActivationObserver(this);
}

void NetworkRows::accessibilityActiveChanged(bool active)
{
    // A screen reader has started: every row gets its words now, not at the next list.
    m_readerActive = active;
    if (!active)
        return;
    m_stale = true;
    bringUpToDate();
}

void NetworkRows::describe(ListMenuItem *item, const NetworkRecord &network)
{
    const QString &name = network.ssid;
    auto *view = qobject_cast<LiFiView *>(item->view());
    if (!view)
        return;
    // Most ticks bring the same rows again, their strengths in the same bands: nothing to do then.
    const bool linked = m_linked && !name.isEmpty() && m_linked() == name;
    const bool read = everyRowRead();
    Described now{network.band(), network.isOpen, name == m_chosen, linked, m_itemsExported, read};
    const auto last = m_described.constFind(name);
    if (last != m_described.cend() && *last == now)
        return;
    m_described.insert(name, std::move(now));
    // What the row says, in words only while someone reads them: for screen readers, and for
    // trays that draw the menu themselves from the items (which carry no widgets there). Without
    // either, the words wait for one to come.
    const NetworkRow row(network, name == m_chosen, linked, read);
    view->showRow(row);
    showOnItem(item, row);
}

void NetworkRows::showOnItem(ListMenuItem *item, const NetworkRow &row) const
{
    // Only the chosen row is checkable: a tray that draws the menu (KDE Plasma) draws a box on
    // every checkable item, checked or not, where ours shows one check mark.
    if (row.checked && !item->isCheckable())
        item->setCheckable(true);
    if (item->isChecked() != row.checked)
        item->setChecked(row.checked);
    if (!row.checked && item->isCheckable())
        item->setCheckable(false);
    // The name as the row shows it: trays that draw the menu show it so, and a bus carries no
    // zero character and no byte that was not UTF-8.
    if (item->text() != row.label)
        item->setText(row.label);
    // A name the tool cannot be given whole cannot be joined: a tray that draws the item shows it
    // greyed, not as something to click. Our own row stays as it is (its description says so).
    const bool enabled = !m_itemsExported || row.joinable;
    if (item->isEnabled() != enabled)
        item->setEnabled(enabled);
    if (row.description.isEmpty())
        return;
    // The item is what takes the focus in our own menu: it is read with the description.
    item->setAccessibleDescription(row.description);
    if (m_itemsExported) {
        // A tray that draws the menu from the items has nothing else to show: there the item
        // carries the rest too (our own menu, which would lay itself out again, never opens).
        // A host reads the item's description instead of its label: it names the network.
        if (item->statusTip() != row.spoken)
            item->setStatusTip(row.spoken);
        // The row's pictures in one: the signal band, with a padlock on a protected network.
        const QIcon icon = Images::badgedIcon(row.signalImage,
                                              row.open ? QString() : Key::PictureName::k_padlock);
        if (item->icon().cacheKey() != icon.cacheKey())
            item->setIcon(icon);
    }
}

void NetworkRows::setItemsExported(bool exported)
{
    if (exported == m_itemsExported)
        return;
    m_itemsExported = exported;
    m_stale = true;
    bringUpToDate();
}

void NetworkRows::bringUpToDate()
{
    if (m_stale) {
        m_stale = false;
        m_unseen.clear();
        for (const NetworkRecord &network : std::as_const(m_wanted)) {
            if (ListMenuItem *item = m_items.value(network.ssid))
                describe(item, network);
        }
        return;
    }
    if (m_unseen.isEmpty())
        return;
    for (const NetworkRecord &network : std::as_const(m_wanted)) {
        ListMenuItem *item = m_items.value(network.ssid);
        if (item && m_unseen.remove(item))
            describe(item, network);
    }
    m_unseen.clear();
}

bool NetworkRows::everyRowRead() const
{
    // A tray host reads every item, and so may a screen reader, whatever our menu shows.
    return m_itemsExported || m_readerActive;
}

void NetworkRows::describeInSight(ListMenuItem *item, const NetworkRecord &network)
{
    // In a long open menu most rows are scrolled out of sight: they take their record as they
    // come into it, which spares the work and the repaints of rows that nobody sees.
    if (!item->isInSight() && !everyRowRead()) {
        m_unseen.insert(item);
        return;
    }
    if (!m_unseen.isEmpty())
        m_unseen.remove(item);
    describe(item, network);
}

void NetworkRows::catchUp(ListMenuItem *item, const QString &name)
{
    if (!m_unseen.remove(item))
        return;
    for (const NetworkRecord &network : std::as_const(m_wanted)) {
        if (network.ssid == name) {
            describe(item, network);
            return;
        }
    }
}

bool NetworkRows::nobodyLooks() const
{
    // Our own menu shows the rows only while it is open; a tray host reads the items whenever it
    // likes.
    return m_menu && !m_menu->isVisible() && !m_itemsExported;
}

ListMenuItem *NetworkRows::item(const QString &name)
{
    bringUpToDate();
    return m_items.value(name);
}

LiFiView *NetworkRows::row(const QString &name)
{
    const ListMenuItem *item = this->item(name);
    return item ? qobject_cast<LiFiView *>(item->view()) : nullptr;
}

void NetworkRows::show(const NetworkList &networks, const QString &chosen)
{
    m_wanted = networks;
    m_chosen = chosen;
    const bool open = m_menu && m_menu->isVisible();
    // An open menu takes rows only while it has none: there is nothing yet to hold still.
    apply(networks, !open || m_order.isEmpty());
}

bool NetworkRows::inOrder(const NetworkList &networks) const
{
    if (networks.size() != m_order.size())
        return false;
    for (qsizetype i = 0; i < networks.size(); ++i) {
        if (networks.at(i).ssid != m_order.at(i))
            return false;
    }
    return true;
}

void NetworkRows::apply(const NetworkList &networks, bool structure)
{
    // Most lists bring the same networks in the same order: no row arrives, leaves or moves.
    const bool sameRows = inOrder(networks);
    if (!structure) {
        // Only the rows on display change, in place.
        for (const NetworkRecord &network : networks) {
            if (ListMenuItem *item = m_items.value(network.ssid))
                describeInSight(item, network);
        }
        m_heldBack = !sameRows;
        return;
    }
    m_heldBack = false;

    QStringList names;
    if (!sameRows) {
        names.reserve(networks.size());
        for (const NetworkRecord &network : networks)
            names.append(network.ssid);
        // Rows whose network left go, later: the user may just have pressed one.
        const QSet<QString> wanted(names.cbegin(), names.cend());
        for (const QString &name : std::as_const(m_order)) {
            if (wanted.contains(name))
                continue;
            ListMenuItem *item = m_items.take(name);
            m_described.remove(name);
            m_unseen.remove(item);
            if (m_menu)
                m_menu->removeAction(item);
            item->deleteLater();
        }
    }
    // The rows already there are brought up to date only where someone looks: a closed menu's
    // rows wait until it opens (a new row is made up to date all the same).
    const bool later = nobodyLooks();
    m_stale = m_stale || later;
    if (!sameRows || !later) {
        for (const NetworkRecord &network : networks) {
            ListMenuItem *item = m_items.value(network.ssid);
            if (!item) {
                item = m_makeItem(network, network.ssid == m_chosen);
                m_items.insert(network.ssid, item);
                connect(item, &ListMenuItem::cameIntoSight, this,
                        [this, item, name = network.ssid] { catchUp(item, name); });
            } else if (later) {
                continue;
            }
            describe(item, network);
        }
    }
    const bool wasEmpty = m_order.isEmpty();
    const bool changed = !sameRows;
    if (changed) {
        m_order = names;
        placeInOrder();
    }
    if (m_placeholder && m_placeholder->isVisible() != m_order.isEmpty())
        m_placeholder->setVisible(m_order.isEmpty());

    // An open menu that has just received its first rows may no longer fit its screen: shown
    // again, it is fitted and scrolls.
    if (wasEmpty && !m_order.isEmpty() && m_menu && m_menu->isVisible()) {
        const QScreen *screen = m_menu->screen();
        if (screen && m_menu->geometry().bottom() > screen->availableGeometry().bottom())
            m_menu->popup(m_menu->pos());
    }
    if (changed)
        emit countChanged(m_order.size());
}

void NetworkRows::placeInOrder()
{
    if (!m_menu || !m_end)
        return;
    // From the last row up: each row goes right above the one that follows it, unless it is
    // there already. Rows in place are not touched.
    QAction *next = m_end;
    QList<QAction *> actions = m_menu->actions();
    for (qsizetype i = m_order.size() - 1; i >= 0; --i) {
        QAction *item = m_items.value(m_order.at(i));
        const qsizetype at = actions.indexOf(item);
        if (at < 0 || actions.value(at + 1) != next) {
            if (at >= 0)
                m_menu->removeAction(item);
            m_menu->insertAction(next, item);
            actions = m_menu->actions();
        }
        next = item;
    }
}
