#pragma once

#include <QString>

#include <memory>

class QLockFile;

// One instance per user: a second one would fight the first over the adapter. Two marks, each
// found by every start of the same user whatever its environment says:
// - a lock file in the user's runtime folder when XDG_RUNTIME_DIR names one that is truly the
//   user's own (a folder, owned by this user, that nobody else may write into); otherwise in
//   /run/user/<uid> under the same checks, or else in a folder of the program's own in the
//   temporary folder, made for the user alone and checked the same way;
// - the program's name on the session bus, where there is one (the desktop's own way to keep
//   one instance of an application per session).
class InstanceLock
{
public:
    enum class Outcome { Taken, AlreadyRunning, NoPlace };

    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    Outcome take();
    // The lock file, once take() has chosen its folder.
    QString path() const { return m_path; }

    // The folder that take() would choose for this user, or "" when none can be trusted.
    static QString folder();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_file;
};
