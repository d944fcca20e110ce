/*
 * Formats the samples gathered for each library size as Markdown tables. Each row's runs are
 * reduced to medians with Sample::median. Where there is a baseline, each program run is divided
 * by the baseline run at the same index, and the median of those ratios is checked against the
 * row's target. The growth table pairs rows of the same operation at the smallest and largest
 * library sizes and compares their cost per book.
 */
#include "resultstable.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString none = QStringLiteral("—");

double valueOf(const Sample &sample, ResultsTable::Kind kind)
{
    switch (kind) {
    case ResultsTable::Time:
    case ResultsTable::Latency:
        return sample.seconds;
    case ResultsTable::ReadBytes:
        return double(sample.readBytes);
    case ResultsTable::PeakMemory:
        // Peak memory is turned into bytes so that bytes() formats it like read bytes.
        return double(sample.peakKb) * 1024;
    }
    return 0;
}

QString seconds(double value)
{
    // 0.00042 s shows as "420.0 µs", 0.25 s as "250.0 ms", and 3.456 s as "3.46 s".
    if (value < 1e-3)
        return QStringLiteral("%1 µs").arg(value * 1e6, 0, 'f', 1);
    if (value < 1)
        return QStringLiteral("%1 ms").arg(value * 1e3, 0, 'f', 1);
    return QStringLiteral("%1 s").arg(value, 0, 'f', 2);
}

QString bytes(double value)
{
    // Values below one MiB are shown in KB, so 524288 shows as "512.0 KB" and 3145728 as "3.0 MB".
    if (value < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(value / 1024, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(value / 1024 / 1024, 0, 'f', 1);
}

QString format(double value, ResultsTable::Kind kind)
{
    return kind == ResultsTable::Time || kind == ResultsTable::Latency ? seconds(value) : bytes(value);
}

// A time with the processor time spent in it: what is left is waiting, mostly for the disk.
QString withCpu(const Sample &sample, ResultsTable::Kind kind)
{
    const QString failed = sample.failed ? QStringLiteral(" (a run failed)") : QString();
    if (kind != ResultsTable::Time)
        return format(valueOf(sample, kind), kind) + failed;
    return seconds(sample.seconds) + QStringLiteral(" (CPU ") + seconds(sample.cpuSeconds) + QLatin1Char(')')
        + failed;
}

QString ratio(double value)
{
    // Two decimals below 10 and one from 10 up: 1.234 gives "1.23×", and 12.34 gives "12.3×".
    return QStringLiteral("%1×").arg(value, 0, 'f', value < 10 ? 2 : 1);
}

// The list is taken by value, so sorting leaves the caller's list alone. An even count averages
// the two middle values, so {1, 2, 3, 4} gives 2.5.
double medianOf(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    if (values.size() % 2)
        return values.at(middle);
    return (values.at(middle - 1) + values.at(middle)) / 2;
}

// The program and its baseline run alternately, so each run of the program is compared
// with the baseline's run beside it: the machine's load, which moves a figure by a third
// from one minute to the next, mostly cancels out within a pair.
QList<double> pairRatios(const ResultsTable::Row &row)
{
    QList<double> ratios;
    // Runs that have no partner in the other list are left out of the ratios.
    const qsizetype pairs = qMin(row.program.size(), row.baselineRuns.size());
    for (qsizetype i = 0; i < pairs; ++i)
        ratios.append(valueOf(row.program.at(i), row.kind) / valueOf(row.baselineRuns.at(i), row.kind));
    return ratios;
}

QString line(const QStringList &cells)
{
    return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
}

QString header(const QStringList &cells)
{
    QStringList rule;
    for (int i = 0; i < cells.size(); ++i)
        rule.append(QStringLiteral("---"));
    return line(cells) + line(rule);
}

QString peakMb(const QList<Sample> &runs)
{
    if (runs.isEmpty())
        return none;
    // Integer division drops the fraction, so a median peak of 1536999 KB shows as 1500.
    return QString::number(Sample::median(runs).peakKb / 1024);
}

QString rowLine(const ResultsTable::Row &row)
{
    const Sample program = Sample::median(row.program);
    const double value = valueOf(program, row.kind);
    QStringList cells{row.operation, QString::number(row.books), withCpu(program, row.kind),
                      format(value / row.books, row.kind)};
    bool met = true;
    if (row.baseline.isEmpty()) {
        // Without a baseline, the Baseline, Baseline (median) and Ratio cells stay empty, and the
        // median value itself is held against the target. A Latency target of 250 ms becomes 0.25
        // s, and any other target in MB becomes bytes, so 200 becomes 209715200.
        cells << none << none << none;
        const bool latency = row.kind == ResultsTable::Latency;
        met = value <= (latency ? row.target / 1000 : row.target * 1024 * 1024);
        cells << (latency ? QStringLiteral("≤ %1 ms") : QStringLiteral("≤ %1 MB")).arg(row.target);
    } else {
        const QList<double> ratios = pairRatios(row);
        const double median = medianOf(ratios);
        // The median of the pair ratios, not the ratio of the two medians, decides whether the
        // target is met.
        met = median <= row.target;
        cells << row.baseline << withCpu(Sample::median(row.baselineRuns), row.kind)
              << QStringLiteral("%1 (%2–%3)")
                     .arg(ratio(median), ratio(*std::min_element(ratios.cbegin(), ratios.cend())),
                          ratio(*std::max_element(ratios.cbegin(), ratios.cend())))
              << (row.target > 0 ? QStringLiteral("≤ ") + ratio(row.target) : none);
    }
    // met starts true, but a target of 0 shows no verdict at all.
    cells << (row.target > 0 ? (met ? QStringLiteral("yes") : QStringLiteral("**no**")) : none);
    cells << peakMb(row.program) + QStringLiteral(" / ") + peakMb(row.baselineRuns);
    return line(cells);
}

double perBook(const QList<Sample> &runs, const ResultsTable::Row &row)
{
    return valueOf(Sample::median(runs), row.kind) / row.books;
}

} // namespace

void ResultsTable::add(int library, const Row &row)
{
    // Rows are kept per library size, and QMap keeps the sizes sorted, which growth() relies on
    // for its smallest and largest keys.
    rows[library].append(row);
}

void ResultsTable::addNote(int library, const QString &note)
{
    notes[library].append(note);
}

QString ResultsTable::table(int library) const
{
    QString text
        = header({QStringLiteral("Operation"), QStringLiteral("Books"), QStringLiteral("Program (median)"),
                  QStringLiteral("Per book"), QStringLiteral("Baseline"), QStringLiteral("Baseline (median)"),
                  QStringLiteral("Ratio (median of pairs, range)"), QStringLiteral("Target"),
                  QStringLiteral("Met"), QStringLiteral("Peak MB (program / baseline)")});
    for (const Row &row : rows.value(library))
        text += rowLine(row);
    for (const QString &note : notes.value(library))
        text += QStringLiteral("\n- ") + note;
    return text + QLatin1Char('\n');
}

QString ResultsTable::growth() const
{
    if (rows.size() < 2)
        return QString();
    // Only the lowest and highest keys are compared; libraries of sizes between them do not appear
    // in this table.
    const int small = rows.firstKey();
    const int large = rows.lastKey();
    QString text
        = header({QStringLiteral("Operation"), QStringLiteral("Per book at %1").arg(small),
                  QStringLiteral("Per book at %1").arg(large), QStringLiteral("Growth"),
                  QStringLiteral("Baseline growth"), QStringLiteral("Allowed"), QStringLiteral("Met")});
    for (const Row &row : rows.value(large)) {
        for (const Row &before : rows.value(small)) {
            // Rows are matched by operation name, and each matching pair of rows gives one line.
            if (before.operation != row.operation)
                continue;
            // A cost of 2 ms per book at the small size and 2.3 ms at the large size gives a
            // growth of 1.15.
            const double growth = perBook(row.program, row) / perBook(before.program, before);
            double allowed = 1.2;
            QString baselineGrowth = none;
            if (!row.baseline.isEmpty()) {
                const double base = perBook(row.baselineRuns, row) / perBook(before.baselineRuns, before);
                baselineGrowth = ratio(base);
                // The program may grow 20% more than the baseline did, and is always allowed at
                // least 1.2×: a baseline growth of 1.5 allows 1.8, and a baseline growth of 0.9
                // still allows 1.2.
                allowed = 1.2 * qMax(1.0, base);
            }
            text += line({row.operation, format(perBook(before.program, before), row.kind),
                          format(perBook(row.program, row), row.kind), ratio(growth), baselineGrowth,
                          QStringLiteral("≤ ") + ratio(allowed),
                          growth <= allowed ? QStringLiteral("yes") : QStringLiteral("**no**")});
        }
    }
    return text;
}
