#include "platform/ResidentPages.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#ifdef Q_OS_LINUX
#include <cstdint>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

ResidentPages::ResidentPages(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ResidentPages::atRest);
    m_timer.start(k_afterStart);
}

ResidentPages::~ResidentPages()
{
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void ResidentPages::afterUse()
{
    m_timer.start(k_afterUse);
}

void ResidentPages::atRest()
{
    // What the user is using keeps its pages: an open menu, or a window of ours that has the
    // focus (not the tray icon, which an X11 tray shows as a window of ours all the time). It is
    // asked again later.
    if (QApplication::activePopupWidget() || QApplication::activeWindow()) {
        m_timer.start(k_afterUse);
        return;
    }
    m_timer.start(k_every);
    if (m_worker)
        return; // the last one is still at it
    m_worker = QThread::create([] { trim(); });
    connect(m_worker, &QThread::finished, m_worker, &QObject::deleteLater);
    m_worker->start(QThread::LowPriority);
}

#ifdef Q_OS_LINUX

namespace {

struct Walk
{
    uintptr_t pageSize = 4096;
    qint64 given = 0;
};

// An object whose code the loader had to write into (text relocations) holds private copies of
// those pages: they must stay.
bool hasTextRelocations(const dl_phdr_info *info)
{
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_DYNAMIC)
            continue;
        for (auto *entry = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + segment.p_vaddr);
             entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_TEXTREL
                || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
                return true;
        }
    }
    return false;
}

// Called by the loader with its lock held: no object comes or goes while its segments are given
// back, so every range is still the object's own.
int trimObject(dl_phdr_info *info, size_t, void *data)
{
    auto *walk = static_cast<Walk *>(data);
    // The program itself has no name here; an object named other than by its path is the
    // kernel's (the vDSO), not a file's.
    const char *name = info->dlpi_name;
    if ((name && name[0] != '\0' && name[0] != '/') || hasTextRelocations(info))
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        // Writable segments (data, and the relocated tables made read-only after loading) hold
        // this process's own values: never these.
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W))
            continue;
        // Whole pages of the segment only.
        const uintptr_t first = info->dlpi_addr + segment.p_vaddr;
        const uintptr_t start = (first + walk->pageSize - 1) & ~(walk->pageSize - 1);
        const uintptr_t end = (first + segment.p_memsz) & ~(walk->pageSize - 1);
        if (end > start
            && ::madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED) == 0)
            walk->given += qint64(end - start);
    }
    return 0;
}

} // namespace

qint64 ResidentPages::trim()
{
    Walk walk;
    walk.pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    ::dl_iterate_phdr(trimObject, &walk);
    return walk.given;
}

#else

qint64 ResidentPages::trim()
{
    return 0;
}

#endif
