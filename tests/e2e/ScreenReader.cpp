/*
 * Runs a screen reader for the tests and reads back what it says. start sets up private XDG
 * folders and a speech-dispatcher configuration, then launches speech-dispatcher and waits for its
 * socket. It then launches Orca through a Python starter that writes its debug output to m_log.
 * spoken, waitForSpeech and countSaying all parse that log again from a byte offset, such as one
 * logSize returned before an action. stop, also run by the destructor, ends Orca before
 * speech-dispatcher.
 */
#include "e2e/ScreenReader.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

namespace {

// Orca itself, through a small starter of the suite's: nothing of its command line names Orca,
// so that on a machine shared with other desktops, what stops their Orca by name leaves this
// one alone.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kStarter = QStringLiteral(LIFI_SOURCE_DIR "/tests/e2e/screen_reader.py");

// Asks the process to end and gives it five seconds, then kills it and waits up to five seconds
// more; a process that is not running is left as is.
void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

ScreenReader::ScreenReader(const QString &folder, std::function<void()> nudge, int waitMs)
    : m_folder(folder)
    , m_nudge(std::move(nudge))
    , m_waitMs(waitMs)
{ }

ScreenReader::~ScreenReader()
{
    stop();
}

QString ScreenReader::start(QProcessEnvironment env)
{
    QDir dir(m_folder);
    for (const char *folder : {"reader-run", "reader-config/speech-dispatcher", "reader-data",
                               "reader-cache", "reader-prefs"}) {
        if (!dir.mkpath(QLatin1String(folder)))
            return QStringLiteral("cannot make %1").arg(dir.filePath(QLatin1String(folder)));
    }
    // The runtime folder is made owner-only, as the XDG base directory rules ask of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(dir.filePath("reader-run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Lies where speech-dispatcher finds its user configuration once XDG_CONFIG_HOME points at
    // reader-config below: logs into reader-run, audio to the ALSA device named null, espeak-ng as
    // its module.
    QFile conf(dir.filePath("reader-config/speech-dispatcher/speechd.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return conf.errorString();
    conf.write("LogLevel 3\n"
               "LogDir \""
               + dir.filePath("reader-run").toUtf8()
               + "\"\n"
                 "AudioOutputMethod \"alsa\"\n"
                 "AudioALSADevice \"null\"\n"
                 "DefaultModule espeak-ng\n"
                 "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n");
    conf.close();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath("reader-run"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath("reader-config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath("reader-data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath("reader-cache"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));

    // Speech: espeak-ng through speech-dispatcher, to a sound device that drops it.
    m_speech.setProcessEnvironment(env);
    m_speech.setProcessChannelMode(QProcess::MergedChannels);
    m_speech.setStandardOutputFile(dir.filePath("speech-dispatcher.out"));
    m_speech.start(
        QStringLiteral("speech-dispatcher"),
        {QStringLiteral("--run-single"), QStringLiteral("--timeout"), QStringLiteral("0")});
    if (!m_speech.waitForStarted(m_waitMs))
        return QStringLiteral("speech-dispatcher does not start (./dev test installs it)");
    // The socket appears below XDG_RUNTIME_DIR, and its existence is taken as the sign that
    // speech-dispatcher takes clients.
    const QString socket = dir.filePath("reader-run/speech-dispatcher/speechd.sock");
    if (!QTest::qWaitFor([&] { return QFile::exists(socket); }, m_waitMs))
        return QStringLiteral("speech-dispatcher made no socket");

    m_log = dir.filePath("reader.log");
    m_orca.setProcessEnvironment(env);
    m_orca.setProcessChannelMode(QProcess::MergedChannels);
    m_orca.setStandardOutputFile(dir.filePath("reader.out"));
    m_orca.start(kPython, {kStarter, dir.filePath("reader-prefs"), m_log});
    if (!m_orca.waitForStarted(m_waitMs))
        return QStringLiteral("Orca does not start (./dev test installs it)");
    // Its first start reads and writes its settings, which takes a while on a busy machine.
    if (waitForSpeech(QStringLiteral("Screen reader on"), 0, 2 * m_waitMs))
        return QString();
    // The failure text gives whether Orca still runs, its exit code (meaningful only once it
    // ended), the last 3000 bytes of its console output and the last 2500 of its debug log.
    QFile out(dir.filePath("reader.out"));
    out.open(QIODevice::ReadOnly);
    QFile debug(m_log);
    debug.open(QIODevice::ReadOnly);
    return QStringLiteral("Orca did not start speaking (%1, exit %2): %3\n%4")
        .arg(isRunning() ? "running" : "ended")
        .arg(m_orca.exitCode())
        .arg(QString::fromUtf8(out.readAll().right(3000)),
             QString::fromUtf8(debug.readAll().right(2500)));
}

void ScreenReader::stop()
{
    stopProcess(m_orca);
    stopProcess(m_speech);
}

QStringList ScreenReader::spoken(qint64 from) const
{
    QFile file(m_log);
    // An empty list when start never set m_log, the log cannot be opened or seeking to `from`
    // fails.
    if (m_log.isEmpty() || !file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    // An utterance in a voice of its own (capitals, links) names it before the voice's
    // settings: "SPEECH OUTPUT: 'Q' voice=uppercase{...}".
    static const QRegularExpression utterance(
        QStringLiteral("SPEECH OUTPUT: '(.*)'(?: voice=\\S+)? ?\\{"));
    // Each line is matched on its own, and the capture is greedy, so "SPEECH OUTPUT: 'it's on' {"
    // yields it's on, inner quote included.
    QStringList said;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = utterance.match(QString::fromUtf8(line));
        if (match.hasMatch())
            said << match.captured(1);
    }
    return said;
}

qint64 ScreenReader::logSize() const
{
    // QFileInfo gives 0 for a file not yet written, so an offset taken before Orca logs anything
    // reads the whole log.
    return QFileInfo(m_log).size();
}

bool ScreenReader::waitForSpeech(const QString &words, qint64 from, int ms) const
{
    // A negative ms means m_waitMs; ms 0 gives an already expired deadline, so false comes back
    // without reading.
    QDeadlineTimer deadline(ms < 0 ? m_waitMs : ms);
    while (!deadline.hasExpired()) {
        // The tail is parsed again each round, and matching comes before the first pause, so
        // speech already in the file returns at once without a nudge.
        for (const QString &said : spoken(from)) {
            if (said.contains(words))
                return true;
        }
        QTest::qWait(500);
        m_nudge();
    }
    return false;
}

qsizetype ScreenReader::countSaying(const QString &words, qint64 from) const
{
    const auto count = [&] {
        qsizetype n = 0;
        for (const QString &said : spoken(from))
            n += said.contains(words) ? 1 : 0;
        return n;
    };
    QDeadlineTimer deadline(m_waitMs);
    // Waits for the first match until m_waitMs runs out; on timeout it still goes through the
    // settling rounds and may return 0.
    while (count() == 0 && !deadline.hasExpired()) {
        QTest::qWait(500);
        m_nudge();
    }
    // The rest comes close behind.
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(500);
        m_nudge();
    }
    return count();
}

// Returns the first utterance, untrimmed, that gives away part of typed, compared
// case-insensitively. For typed "Ab3", the utterance "b" matches as one character, and "xab3"
// matches through the pair "Ab". "ba" matches neither, since pairs keep the typed order. A typed
// text shorter than two characters can match only by the single-character test. Returns an empty
// string when nothing matches.
QString ScreenReader::spokenSecret(const QStringList &said, const QString &typed)
{
    for (const QString &s : said) {
        const QString text = s.trimmed();
        if (text.size() == 1 && typed.contains(text, Qt::CaseInsensitive))
            return s;
        for (qsizetype i = 0; i + 1 < typed.size(); ++i) {
            if (text.contains(typed.mid(i, 2), Qt::CaseInsensitive))
                return s;
        }
    }
    return QString();
}
