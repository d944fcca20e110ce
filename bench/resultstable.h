#ifndef RESULTSTABLE_H
#define RESULTSTABLE_H

#include "sample.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The measurements of every library, printed as Markdown tables: one per library, and how
// the cost per book grows from the smallest library to the largest.
class ResultsTable
{
public:
    // Latency is the longest wait of one run, measured against a time limit of its own.
    enum Kind { Time, ReadBytes, PeakMemory, Latency };

    struct Row
    {
        QString operation;
        // The books the operation worked on.
        int books = 0;
        Kind kind = Time;
        QList<Sample> program;
        // What the baseline is; empty when there is none.
        QString baseline;
        QList<Sample> baselineRuns;
        // The largest ratio to the baseline allowed, for PeakMemory the largest size in MB,
        // for Latency the longest time in ms; 0 when there is no target. Runs of the program
        // and of the baseline are taken in pairs, one right after the other; the target is
        // met when the median of the pairs' ratios is within it.
        double target = 0;
    };

    // Rows and notes belong to the library of the given size (its books found).
    void add(int library, const Row &row);
    void addNote(int library, const QString &note);

    QString table(int library) const;
    // Empty unless libraries of two sizes were measured.
    QString growth() const;

private:
    QMap<int, QList<Row>> rows;
    QMap<int, QStringList> notes;
};

#endif
