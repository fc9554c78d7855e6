#pragma once

#include "ui/nib/Bundle.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <type_traits>

// Why a view could not be loaded from its interface file.
enum class NibLoadingError {
    nibNotFound, // the bundle could not load the file
    topLevelObjectNotFound, // no top-level view, or the one view has another type
    multipleTopLevelObjectsFound, // more than one top-level view
};

// What the loader throws: the error alone, no message of its own.
class NibLoadingFailure : public std::exception
{
public:
    explicit NibLoadingFailure(NibLoadingError error)
        : m_error(error)
    { }
    NibLoadingError error() const noexcept { return m_error; }
    const char *what() const noexcept override;

private:
    NibLoadingError m_error;
};

// Creates a view from a named interface file. The file's top-level objects that are views
// (widgets) count; other objects beside them are ignored.
namespace NibLoader {

namespace Detail {
// Deletes what a failed load built. Objects that have a parent belong to it.
void dropTopLevelObjects(const QList<QObject *> &objects);
// Gives the objects beside the loaded view to it, so that they live exactly as long as it.
void adoptTopLevelObjects(QWidget *view, const QList<QObject *> &objects);
} // namespace Detail

// The file named after a view class: its class name without namespace ("LiFiView").
template <typename View> QString nibName()
{
    const QString name = QString::fromLatin1(View::staticMetaObject.className());
    const qsizetype scope = name.lastIndexOf(QLatin1String("::"));
    return scope < 0 ? name : name.mid(scope + 2);
}

// Loads the named file with the owner from the bundle and returns its one top-level view as
// View. Throws NibLoadingFailure; the checks run in this order: the file loads at all, there is
// at most one top-level view, that view exists and is a View.
template <typename View>
View *view(const QString &from, QObject *owner = nullptr,
           const Bundle *bundle = Bundle::mainBundle())
{
    static_assert(std::is_base_of_v<QWidget, View>, "a view is a QWidget");
    QList<QObject *> topLevelObjects;
    if (!bundle || !bundle->loadNibNamed(from, owner, &topLevelObjects)) {
        Detail::dropTopLevelObjects(topLevelObjects);
        throw NibLoadingFailure(NibLoadingError::nibNotFound);
    }
    QList<QWidget *> views;
    for (QObject *object : std::as_const(topLevelObjects)) {
        if (auto *widget = qobject_cast<QWidget *>(object))
            views.append(widget);
    }
    if (views.size() > 1) {
        Detail::dropTopLevelObjects(topLevelObjects);
        throw NibLoadingFailure(NibLoadingError::multipleTopLevelObjectsFound);
    }
    View *result = views.isEmpty() ? nullptr : qobject_cast<View *>(views.constFirst());
    if (!result) {
        Detail::dropTopLevelObjects(topLevelObjects);
        throw NibLoadingFailure(NibLoadingError::topLevelObjectNotFound);
    }
    Detail::adoptTopLevelObjects(result, topLevelObjects);
    return result;
}

// The same, with the file named after View.
template <typename View>
View *view(QObject *owner = nullptr, const Bundle *bundle = Bundle::mainBundle())
{
    return view<View>(nibName<View>(), owner, bundle);
}

} // namespace NibLoader
