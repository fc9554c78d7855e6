/*
 * Turns each loading error into a name for what(), and after a load either deletes the top-level
 * objects a file built or hands them to the loaded view.
 */
#include "ui/nib/NibLoader.h"

const char *NibLoadingFailure::what() const noexcept
{
    switch (m_error) {
    case NibLoadingError::nibNotFound:
        return "nibNotFound";
    case NibLoadingError::topLevelObjectNotFound:
        return "topLevelObjectNotFound";
    case NibLoadingError::multipleTopLevelObjectsFound:
        return "multipleTopLevelObjectsFound";
    }
    return "NibLoadingError";
}

namespace NibLoader::Detail {

void dropTopLevelObjects(const QList<QObject *> &objects)
{
    // Guarded: deleting one object may delete another one of the list with it.
    QList<QPointer<QObject>> guarded;
    for (QObject *object : objects) {
        if (object && !guarded.contains(object))
            guarded.append(object);
    }
    for (const QPointer<QObject> &object : std::as_const(guarded)) {
        // A child goes with its parent, so only parentless objects are deleted; a pointer already
        // null was deleted along with an earlier object.
        if (object && !object->parent())
            delete object.data();
    }
}

void adoptTopLevelObjects(QWidget *view, const QList<QObject *> &objects)
{
    for (QObject *object : objects) {
        // Skipping the view keeps it from becoming its own child.
        if (object && object != view && !object->parent())
            object->setParent(view);
    }
}

} // namespace NibLoader::Detail
