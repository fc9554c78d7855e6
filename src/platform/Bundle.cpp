#include "platform/Bundle.h"

#include "ui/view/ConnectButton.h"
#include "ui/view/ImageView.h"
#include "ui/view/LiFiView.h"
#include "ui/view/NameLabel.h"
#include "ui/view/StatusView.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QUiLoader>

#include <functional>

namespace {

// A loader that knows the program's own view classes; any other class goes to the base.
class ProjectUiLoader : public QUiLoader
{
public:
    QWidget *createWidget(const QString &className, QWidget *parent, const QString &name) override
    {
        static const QHash<QString, std::function<QWidget *(QWidget *)>> factories = {
            {QStringLiteral("LiFiView"), [](QWidget *p) { return new LiFiView(p); }},
            {QStringLiteral("StatusView"), [](QWidget *p) { return new StatusView(p); }},
            {QStringLiteral("ConnectButton"), [](QWidget *p) { return new ConnectButton(p); }},
            {QStringLiteral("NameLabel"), [](QWidget *p) { return new NameLabel(p); }},
            {QStringLiteral("ImageView"), [](QWidget *p) { return new ImageView(p); }},
        };
        const auto it = factories.constFind(className);
        if (it == factories.constEnd())
            return QUiLoader::createWidget(className, parent, name);
        QWidget *widget = (*it)(parent);
        widget->setObjectName(name);
        return widget;
    }
};

// Views handed back for reuse, by the name of their file. A view stays the child of whatever
// held it, which may delete it meanwhile: then it is simply gone from here.
QHash<QString, QList<QPointer<QWidget>>> &recycled()
{
    static QHash<QString, QList<QPointer<QWidget>>> views;
    return views;
}

// More would only be kept for a list longer than any shown so far.
constexpr qsizetype kMaxRecycledPerFile = 256;

QWidget *takeRecycled(const QString &name)
{
    const auto it = recycled().find(name);
    if (it == recycled().end())
        return nullptr;
    while (!it->isEmpty()) {
        if (QWidget *view = it->takeLast())
            return view;
    }
    return nullptr;
}

} // namespace

bool Bundle::recycle(QWidget *view)
{
    if (!view || view->metaObject()->indexOfMethod("prepareForReuse()") < 0)
        return false;
    const QString name = QString::fromLatin1(view->metaObject()->className());
    QList<QPointer<QWidget>> &views = recycled()[name];
    views.removeAll(nullptr);
    if (views.size() >= kMaxRecycledPerFile)
        return false;
    QMetaObject::invokeMethod(view, "prepareForReuse", Qt::DirectConnection);
    views.append(view);
    return true;
}

bool Bundle::loadNibNamed(const QString &name, QObject *owner,
                          QList<QObject *> *topLevelObjects) const
{
    Q_UNUSED(owner);
    if (topLevelObjects) {
        if (QWidget *view = takeRecycled(name)) {
            topLevelObjects->append(view);
            return true;
        }
    }
    QFile file(QStringLiteral(":/ui/%1.ui").arg(name));
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    ProjectUiLoader loader;
    QWidget *root = loader.load(&file, nullptr);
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
