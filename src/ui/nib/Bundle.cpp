#include "ui/nib/Bundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QUiLoader>
#include <QWidget>

#include <memory>
#include <utility>

namespace {

QHash<QString, Bundle::Factory> &factories()
{
    static QHash<QString, Bundle::Factory> registered;
    return registered;
}

// A loader that knows the program's own view classes; any other class goes to the base.
class ProjectUiLoader : public QUiLoader
{
public:
    QWidget *createWidget(const QString &className, QWidget *parent, const QString &name) override
    {
        const auto it = factories().constFind(className);
        if (it == factories().constEnd())
            return QUiLoader::createWidget(className, parent, name);
        QWidget *widget = (*it)(parent);
        widget->setObjectName(name);
        return widget;
    }
};

// A loader that looks for no plugins. As it is made, a QUiLoader loads every custom widget plugin
// of Qt Designer found in the library paths (one of them brings in Qt Quick and the network
// stack, tens of milliseconds before the first view), and every loader made looks again. Our
// files name only Qt's widgets and our own classes: the loader is made with no library path to
// look in, and once, for every file that follows.
std::unique_ptr<ProjectUiLoader> makeLoader()
{
    const QStringList paths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    auto loader = std::make_unique<ProjectUiLoader>();
    QCoreApplication::setLibraryPaths(paths);
    return loader;
}

} // namespace

void Bundle::registerViewClass(const QString &className, Factory factory)
{
    factories().insert(className, std::move(factory));
}

bool Bundle::loadNibNamed(const QString &name, QObject *owner,
                          QList<QObject *> *topLevelObjects) const
{
    Q_UNUSED(owner);
    QFile file(QStringLiteral(":/ui/%1.ui").arg(name));
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    // Made on first need and kept: the process has one. A file loaded while another is (from a
    // view's constructor) gets a loader of its own.
    static ProjectUiLoader *const shared = makeLoader().release();
    static bool busy = false;
    const std::unique_ptr<ProjectUiLoader> own = busy ? makeLoader() : nullptr;
    const bool wasBusy = std::exchange(busy, true);
    const auto restore = qScopeGuard([wasBusy] { busy = wasBusy; });
    QWidget *root = (own ? own.get() : shared)->load(&file, nullptr);
    if (!root)
        return false;
    if (topLevelObjects)
        topLevelObjects->append(root);
    else
        delete root;
    return true;
}

const Bundle *Bundle::mainBundle()
{
    static const Bundle bundle;
    return &bundle;
}
