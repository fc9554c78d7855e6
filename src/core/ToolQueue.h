#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// Runs the adapter tool one command at a time, first in first out, and hands each answer back on
// the main thread in the order the commands were given. Nothing waits: a command starts when the
// one before it has answered, and its answer arrives through the event loop.
//
// How one command is run is a Runner, handed in: the program's starts the tool as a child process
// (system/SystemLink.h), a test's may answer from a table.
class ToolQueue : public QObject
{
    Q_OBJECT
public:
    using Reply = std::function<void(const QString &output)>;
    // Runs one command and calls done once with its whole answer; done may be called before the
    // runner returns.
    using Runner = std::function<void(const QStringList &args, Reply done)>;

    // Without a runner every command answers an empty text.
    explicit ToolQueue(Runner runner = {}, QObject *parent = nullptr);
    ~ToolQueue() override;

    // Queues a command. The reply is called with the answer unless the context object is gone by
    // then (a null context: always called).
    void enqueue(const QStringList &args, QObject *context, Reply reply);

    bool isIdle() const { return !m_running && m_queue.isEmpty(); }
    // Commands waiting, the running one included.
    qsizetype pending() const { return m_queue.size() + (m_running ? 1 : 0); }

    // Where the tool is run from: BEAMCTL_PATH when set, else the path chosen at build time.
    static QString toolPath();
    // The text that stands for the answer of a tool that could not be started:
    // "error : <code> -> <description>", code 4 when no file exists at the path.
    static QString launchErrorText(const QString &path, int error);
    // The tool's output as text: UTF-8, where each byte that is not part of valid UTF-8 becomes the
    // lone surrogate U+DC00 + byte. Nothing is replaced, so two outputs that differ give two
    // texts that differ (a name the tool printed in another encoding stays itself).
    static QString decodeOutput(const QByteArray &bytes);

    // How long the tool may take, and how much it may write, before a runner stops it.
    static constexpr std::chrono::milliseconds k_timeLimit{10000};
    // No answer of the tool comes near this (ten thousand networks take about 1 MiB): a tool that
    // writes more is stopped, and its answer counts as empty rather than filling the memory.
    static constexpr qsizetype k_outputLimit = 8 * 1024 * 1024;

signals:
    // The last queued command has answered and nothing waits.
    void idle();

private:
    struct Request
    {
        QStringList args;
        QPointer<QObject> context;
        bool hasContext = false;
        Reply reply;
    };
    void pump();
    void answered(quint64 generation, const QString &output);

    Runner m_runner;
    QList<Request> m_queue;
    Request m_current;
    bool m_running = false;
    bool m_pumping = false;
    quint64 m_generation = 0;
};
