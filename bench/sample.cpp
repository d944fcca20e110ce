/*
 * Reduces a list of runs to one Sample by taking the median of each field on its own, so the
 * result need not match any single run.
 */
#include "sample.h"

#include <algorithm>

namespace {

template<typename T> double medianOf(const QList<Sample> &runs, T Sample::*field)
{
    QList<double> values;
    for (const Sample &run : runs)
        values.append(double(run.*field));
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    if (values.size() % 2)
        return values.at(middle);
    return (values.at(middle - 1) + values.at(middle)) / 2;
}

} // namespace

Sample Sample::median(const QList<Sample> &runs)
{
    Sample result;
    // An empty list gives an all-zero sample that is not marked failed.
    if (runs.isEmpty())
        return result;
    result.seconds = medianOf(runs, &Sample::seconds);
    result.cpuSeconds = medianOf(runs, &Sample::cpuSeconds);
    // Integer fields are truncated back, so the median of 3 and 4 KB, which is 3.5, becomes 3.
    result.peakKb = qint64(medianOf(runs, &Sample::peakKb));
    result.readBytes = qint64(medianOf(runs, &Sample::readBytes));
    result.failed = std::any_of(runs.cbegin(), runs.cend(), [](const Sample &run) { return run.failed; });
    return result;
}
