// The tool's list answer as text, through the controller's injected runner: parsing, duplicate
// resolution, the cap on the number of rows, and the rows of the menu, read between the list's
// anchors (the placeholder "..." and the item that ends the list).
#include "FuzzController.h"
#include "system/StoredKeys.h"

#include "ui/NetworkRows.h"
#include "ui/view/ConnectButton.h"
#include "ui/view/LiFiView.h"
#include "ui/view/ListMenuItem.h"
#include "ui/view/NameLabel.h"

#include <QMenu>
#include <QSet>

#include <cstdio>
#include <cstdlib>

namespace {
FuzzController *controller = nullptr;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_list: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    controller = FuzzController::launch(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzController *c = controller;
    c->listReply = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    c->getList();
    FuzzController::betweenTicks();

    // Header, disconnect item, the placeholder (shown only without rows), the rows, separator,
    // Quit; one row per name.
    const qint64 n = c->nbLiFiDisplay;
    const QList<QAction *> actions = c->liFiMenu->actions();
    if (n < 0 || actions.size() != 5 + n || n != c->rows()->count())
        fail("the menu does not hold the rows it counts");
    if (actions.at(2) != c->liFiListMenuItem || actions.at(2)->text() != Key::Value::k_defaultName)
        fail("the placeholder is not at position 2");
    if (actions.at(2)->isVisible() != (n == 0))
        fail("the placeholder shows beside rows, or is missing without them");
    if (actions.at(3 + n) != c->listEndMenuItem)
        fail("the list does not end where the rows end");
    QSet<QString> names;
    for (int i = 0; i < n; ++i) {
        const auto *item = qobject_cast<ListMenuItem *>(actions.at(3 + i));
        const auto *row = item ? qobject_cast<LiFiView *>(item->view()) : nullptr;
        if (!row)
            fail("a counted position carries no row");
        const QString name = row->nameTextField->text();
        if (row->connectButton->text() != name)
            fail("a row's button does not carry its name");
        if (row->connectButton->tag() != LiFiView::protectedNetwork
            && row->connectButton->tag() != LiFiView::openNetwork)
            fail("a row's button carries no protection code");
        if (names.contains(name))
            fail("a network name has two rows");
        names.insert(name);
    }
    return 0;
}
