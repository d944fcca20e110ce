#ifndef SAMPLE_H
#define SAMPLE_H

#include <QList>

// What one run of an operation cost.
struct Sample
{
    double seconds = 0;
    // Processor time, user and system, of all its threads and waited-for children.
    double cpuSeconds = 0;
    // Peak resident memory of the process that did the work.
    qint64 peakKb = 0;
    // Bytes the process had read from the disk (not from the page cache).
    qint64 readBytes = 0;
    bool failed = false;

    // The median of each field over the runs; failed when any run failed.
    static Sample median(const QList<Sample> &runs);
};

#endif
