#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

// Where named interface files come from. The application's bundle builds them from the Qt
// Designer files compiled into the resources (":/ui/<name>.ui"), creating the program's own
// classes for the class names that have been registered.
class Bundle
{
public:
    virtual ~Bundle() = default;

    // Builds the objects of the named interface file and hands back its top-level objects in
    // file order. Returns false when the file cannot be loaded. The owner receives nothing: views
    // bind their own outlets by object name once loading has returned.
    virtual bool loadNibNamed(const QString &name, QObject *owner,
                              QList<QObject *> *topLevelObjects) const;

    // Makes the interface files build className with the factory (the program's own views). A
    // class name that is not registered is built as Qt Designer's own class or its base class.
    using Factory = std::function<QWidget *(QWidget *parent)>;
    static void registerViewClass(const QString &className, Factory factory);

    static const Bundle *mainBundle();
};
