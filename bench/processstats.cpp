/*
 * Reads the process's own counters from /proc and getrusage, and writes to /proc to reset the
 * memory peak or to drop the page cache. A missing file or key reads as -1, and a refused write
 * gives false.
 */
#include "processstats.h"

#include <QByteArray>
#include <QFile>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The number after "name:" in a /proc file of "name: value" lines; -1 when absent.
qint64 procValue(const char *path, const QByteArray &name)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // For "VmHWM:   10240 kB" and the name VmHWM, the text after the colon trims to "10240
        // kB", and its first word gives 10240.
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool writeProc(const char *path, const QByteArray &value)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(value) == value.size() && file.flush();
}

} // namespace

qint64 ProcessStats::readBytes()
{
    return procValue("/proc/self/io", "read_bytes");
}

qint64 ProcessStats::peakKb()
{
    return procValue("/proc/self/status", "VmHWM");
}

double ProcessStats::cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void ProcessStats::resetPeak()
{
    malloc_trim(0);
    writeProc("/proc/self/clear_refs", "5");
}

bool ProcessStats::dropPageCache()
{
    // Dirty pages are written first, because only clean ones can be dropped.
    sync();
    return writeProc("/proc/sys/vm/drop_caches", "3");
}
