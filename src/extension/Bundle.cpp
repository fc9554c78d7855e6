/*
 * Builds named interface files from the Designer files at ":/ui/<name>.ui", creating each class
 * name registered through registerViewClass with its factory and handing every other name to
 * QUiLoader; a class must be registered before the load that needs it.
 */
#include "extension/Bundle.h"

#include <QFile>
#include <QHash>
#include <QUiLoader>
#include <QWidget>

namespace {

QHash<QString, Bundle::Factory> &factories()
{
    // Built on first use, so registrations made during other files' static initialisation find it
    // ready; registering a name again replaces its factory.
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
    ProjectUiLoader loader;
    QWidget *root = loader.load(&file, nullptr);
    if (!root)
        return false;
    // With no list to take it, the built root is deleted: the call then only tells whether the
    // file loads.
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
