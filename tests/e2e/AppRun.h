#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// One run of the real program: started with the environment it is given, its standard output
// collected, its standard error collected and passed on to the test's log, and stopped if still
// running when the run goes away.
class AppRun
{
public:
    explicit AppRun(const QProcessEnvironment &environment);
    ~AppRun();
    AppRun(const AppRun &) = delete;
    AppRun &operator=(const AppRun &) = delete;

    bool start();
    qint64 processId() const { return m_process.processId(); }
    // Everything it wrote on standard error so far.
    QByteArray errors();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Everything it wrote on standard output so far.
    QByteArray output();
    // Its standard output as lines, from byte offset `from` on.
    QStringList lines(qsizetype from = 0);
    bool waitForExit(int ms);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

private:
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_errors;
};
