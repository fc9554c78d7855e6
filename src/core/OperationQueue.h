#pragma once

#include <QList>
#include <QObject>

#include <functional>

// Runs operations one after the other, each to its end, however long its steps wait (for the
// tool, for the keychain): an operation is handed a done callback and the next one starts only
// when it has been called. Nothing waits meanwhile; the event loop runs on.
//
// An operation started from inside another one's first, synchronous part (a dialog button whose
// handler calls its delegate, say) runs right after it, before operations queued earlier by
// others, as it would have run inside it in a program that waited.
class OperationQueue : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void()>;
    using Operation = std::function<void(Done done)>;

    explicit OperationQueue(QObject *parent = nullptr);

    void run(Operation operation);
    bool isBusy() const { return m_running || !m_waiting.isEmpty(); }

signals:
    // The last operation has ended and none waits.
    void idle();

private:
    void pump();
    void ended(quint64 generation);

    QList<Operation> m_waiting;
    bool m_running = false;
    bool m_pumping = false;
    qsizetype m_insertAt = -1;
    quint64 m_generation = 0;
};
