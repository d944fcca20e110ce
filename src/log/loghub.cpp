#include "log/loghub.h"

#include "log/destination.h"

#include <QMutex>
#include <QVector>

namespace Logging {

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

} // namespace Logging
