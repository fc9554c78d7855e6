/*
 * Runs operations one at a time: run queues and pumps, pump starts each waiting operation until
 * one is left running, and its done callback, through ended, clears the running flag and pumps
 * again.
 */
#include "core/OperationQueue.h"

#include <QPointer>

OperationQueue::OperationQueue(QObject *parent)
    : QObject(parent)
{ }

void OperationQueue::run(Operation operation)
{
    if (m_insertAt >= 0)
        m_waiting.insert(m_insertAt++, std::move(operation));
    else
        m_waiting.append(std::move(operation));
    pump();
}

void OperationQueue::pump()
{
    if (m_pumping)
        return;
    m_pumping = true;
    QPointer<OperationQueue> self(this);
    while (!m_running && !m_waiting.isEmpty()) {
        Operation operation = m_waiting.takeFirst();
        m_running = true;
        const quint64 generation = ++m_generation;
        // While an operation's synchronous part runs, what it queues goes to the front, in order.
        m_insertAt = 0;
        operation([self, generation] {
            if (self)
                self->ended(generation);
        });
        // The operation may have destroyed the queue.
        if (!self)
            return;
        m_insertAt = -1;
    }
    m_pumping = false;
    if (!isBusy())
        emit idle();
}

void OperationQueue::ended(quint64 generation)
{
    // A done callback counts once.
    if (generation != m_generation || !m_running)
        return;
    m_running = false;
    pump();
}
