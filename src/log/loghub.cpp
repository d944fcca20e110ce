/*
 * Keeps the process-wide threshold and an ordered list of destinations in a private state object.
 * A line is dispatched under the hub's mutex, unless its thread has a capture set. In that case
 * the line is collected in that thread's list, and dispatchAll later sends the whole list at once.
 */
#include "log/loghub.h"

#include "log/destination.h"

#include <QMutex>
#include <QMutexLocker>
#include <QVector>

namespace Logging {

namespace {
// One pointer per thread, so a capture set on one thread never diverts lines logged on another.
thread_local CapturedLines *threadCapture = nullptr;
}

class LogHubState
{
public:
    LogHubState() { destinations.reserve(2); }

    QMutex mutex;
    LogLevel threshold = Info;
    QVector<QSharedPointer<Destination>> destinations;
};

LogHub::LogHub()
    : d(std::make_unique<LogHubState>())
{
}

LogHub::~LogHub() = default;

LogHub &LogHub::global()
{
    // A function-local static, built on first use; C++ makes that first construction thread-safe.
    static LogHub hub;
    return hub;
}

void LogHub::setLevel(LogLevel level)
{
    d->threshold = level;
}

LogLevel LogHub::level() const
{
    return d->threshold;
}

void LogHub::attach(QSharedPointer<Destination> destination)
{
    d->destinations.append(destination);
}

void LogHub::dispatch(const QString &line, LogLevel level)
{
    for (const QSharedPointer<Destination> &destination : std::as_const(d->destinations))
        destination->emitLine(line, level);
}

QMutex &LogHub::mutex()
{
    return d->mutex;
}

void LogHub::setCapture(CapturedLines *lines)
{
    threadCapture = lines;
}

CapturedLines *LogHub::capture()
{
    return threadCapture;
}

void LogHub::dispatchAll(const CapturedLines &lines)
{
    if (lines.isEmpty())
        return;
    // The lock is held for the whole batch, so no other thread's line lands among the captured
    // ones; dispatch itself takes no lock.
    QMutexLocker locker(&d->mutex);
    for (const CapturedLine &captured : lines)
        dispatch(captured.line, captured.level);
}

} // namespace Logging
