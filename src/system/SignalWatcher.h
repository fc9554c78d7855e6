#pragma once

#include <QList>
#include <QObject>

#include <csignal>
#include <initializer_list>

class QSocketNotifier;

// Hands signals to the event loop: the handler only writes the signal's number into one end of
// a socket pair, whose other end a socket notifier on the main thread watches, so that whatever
// a signal should do runs as ordinary code there. A signal that was ignored when the watcher came
// is left ignored. One watcher at a time; the previous handlers come back when it goes.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(std::initializer_list<int> numbers, QObject *parent = nullptr);
    ~SignalWatcher() override;

signals:
    void caught(int number);

private:
    void readPending();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    QSocketNotifier *m_notifier = nullptr;
    struct Previous
    {
        int number;
        struct sigaction action;
    };
    QList<Previous> m_previous;
};
