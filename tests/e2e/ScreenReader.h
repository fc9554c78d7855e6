#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// Orca as a user has it, saying what it would say into its debug file: speech through
// speech-dispatcher and espeak-ng to a sound device that drops it. Everything it keeps (its
// settings, speech-dispatcher's socket and log) lies in a folder of the suite's.
class ScreenReader
{
public:
    // `nudge` presses a key that Orca has nothing to say about (Shift): Orca writes its debug
    // file through a buffer, and a key makes what it said before reach the file. `waitMs` is how
    // long an answer may take.
    ScreenReader(const QString &folder, std::function<void()> nudge, int waitMs);
    ~ScreenReader();

    // Starts speech and Orca in `env` (their own XDG folders are set here) and waits until Orca
    // says it is on; "" when it did, otherwise what went wrong.
    QString start(QProcessEnvironment env);
    void stop();
    bool isRunning() const { return m_orca.state() == QProcess::Running; }

    // What Orca said from byte `from` of its debug file on, one utterance each.
    QStringList spoken(qint64 from = 0) const;
    // Where the next utterance will be written (a `from` for the calls here).
    qint64 logSize() const;
    // Waits until Orca has said something that contains `words`, from byte `from` on.
    bool waitForSpeech(const QString &words, qint64 from = 0, int ms = -1) const;
    // How many utterances from byte `from` on contain `words`, once there is one and the rest,
    // which comes close behind, has had a few seconds.
    qsizetype countSaying(const QString &words, qint64 from) const;
    // An utterance that says a typed character: one alone, or two of them in the order typed.
    static QString spokenSecret(const QStringList &said, const QString &typed);

private:
    QString m_folder;
    std::function<void()> m_nudge;
    int m_waitMs;
    QString m_log;
    QProcess m_speech;
    QProcess m_orca;
};
