#ifndef PROCESSSTATS_H
#define PROCESSSTATS_H

#include <QtGlobal>

// What Linux knows about this process's memory and disk reads, and the page cache.
class ProcessStats
{
public:
    // read_bytes of /proc/self/io: what the process made the kernel read from the disk.
    static qint64 readBytes();
    // VmHWM of /proc/self/status: the peak resident memory since the last resetPeak().
    static qint64 peakKb();
    // User and system time of all the process's threads.
    static double cpuSeconds();
    // Gives freed heap back to the system first, so a peak is not inflated by earlier work.
    static void resetPeak();
    // Writes dirty pages and empties the page cache (needs root); false when not permitted.
    static bool dropPageCache();
};

#endif
