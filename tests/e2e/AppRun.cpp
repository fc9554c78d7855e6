/*
 * Runs the built program as a child process for end-to-end tests and buffers its streams. Standard
 * error is drained on each readyRead signal, echoed to the test's stderr and kept. Standard output
 * is read only when output(), lines() or waitForExit() ask for it.
 */
#include "e2e/AppRun.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QTest>

#include <cstdio>

AppRun::AppRun(const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { errors(); });
}

QByteArray AppRun::errors()
{
    const QByteArray more = m_process.readAllStandardError();
    if (!more.isEmpty()) {
        std::fwrite(more.constData(), 1, size_t(more.size()), stderr);
        m_errors += more;
    }
    return m_errors;
}

AppRun::~AppRun()
{
    if (!isRunning())
        return;
    m_process.terminate();
    // The program is asked to stop first and given ten seconds, then killed and waited on briefly
    // before m_process is destroyed.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool AppRun::start()
{
    m_process.start(TestSupport::appPath(), {});
    return m_process.waitForStarted(30000);
}

QByteArray AppRun::output()
{
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

QStringList AppRun::lines(qsizetype from)
{
    // A trailing newline leaves an empty last element.
    return QString::fromUtf8(output().mid(from)).split(QLatin1Char('\n'));
}

bool AppRun::waitForExit(int ms)
{
    QDeadlineTimer deadline(ms);
    // qWait keeps the event loop turning, so standard error keeps draining while this polls every
    // 50 ms.
    while (isRunning() && !deadline.hasExpired())
        QTest::qWait(50);
    // Picks up the last standard output after the process ends or the wait runs out.
    output();
    return !isRunning();
}
