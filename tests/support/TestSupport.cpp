#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

namespace TestSupport {

Sandbox::Sandbox()
{
    Q_ASSERT(m_dir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("lifi-menu"));
    QCoreApplication::setApplicationName(QStringLiteral("lifi-menu"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
    qputenv("BEAMCTL_PATH", simulatorPath().toLocal8Bit());
    qputenv("BEAMCTL_SIM_STATE", statePath().toLocal8Bit());
    qputenv("BEAMCTL_SIM_LOG", logPath().toLocal8Bit());
    qputenv("BEAMCTL_SIM_CONNECT_MS", "0");
    qunsetenv("BEAMCTL_SIM_SCENARIO");
    qunsetenv("BEAMCTL_SIM_NO_ADAPTER");
}

QString Sandbox::statePath() const
{
    return m_dir.filePath(QStringLiteral("sim.state"));
}

QString Sandbox::logPath() const
{
    return m_dir.filePath(QStringLiteral("tool.log"));
}

QString Sandbox::settingsFile() const
{
    return m_dir.filePath(QStringLiteral("lifi-menu/lifi-menu.conf"));
}

QList<QStringList> Sandbox::toolCommands() const
{
    QList<QStringList> commands;
    QFile log(logPath());
    if (!log.open(QIODevice::ReadOnly))
        return commands;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine().trimmed();
        if (line.isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).array())
            args << v.toString();
        commands << args;
    }
    return commands;
}

void Sandbox::clearToolLog() const
{
    QFile::remove(logPath());
}

void Sandbox::useScenario(const QByteArray &json) const
{
    const QString file = m_dir.filePath(QStringLiteral("scenario.json"));
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(json);
    qputenv("BEAMCTL_SIM_SCENARIO", file.toLocal8Bit());
}

void Sandbox::useTool(const QString &path) const
{
    qputenv("BEAMCTL_PATH", path.toLocal8Bit());
}

QString Sandbox::writeScript(const QString &name, const QByteArray &body) const
{
    const QString file = m_dir.filePath(name);
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(body);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return file;
}

QString simulatorPath()
{
    return QStringLiteral(LIFI_SIM_PATH);
}

QString appPath()
{
    return QStringLiteral(LIFI_APP_PATH);
}

} // namespace TestSupport
