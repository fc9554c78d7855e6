#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QWidget;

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

    // Takes back a view that its user is done with, so that a later load of the file named after
    // its class hands it out again instead of building a new one: building a row from its file
    // costs far more than filling it. Only views that declare an invokable prepareForReuse() are
    // taken; it is called here and brings the view back to what a fresh load gives. Returns false
    // for any other view, which the caller then deletes.
    static bool recycle(QWidget *view);

    static const Bundle *mainBundle();
};
