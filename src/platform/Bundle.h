#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Where named interface files come from. The application's bundle builds them from the Qt
// Designer files compiled into the resources (":/ui/<name>.ui"), creating the program's own
// classes for their class names.
class Bundle
{
public:
    virtual ~Bundle() = default;

    // Builds the objects of the named interface file and hands back its top-level objects in
    // file order. Returns false when the file cannot be loaded. The owner receives nothing: views
    // bind their own outlets by object name once loading has returned.
    virtual bool loadNibNamed(const QString &name, QObject *owner,
                              QList<QObject *> *topLevelObjects) const;

    static const Bundle *mainBundle();
};
