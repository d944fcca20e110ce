#ifndef LOGGING_LOGHUB_H
#define LOGGING_LOGHUB_H

#include "log/loglevel.h"

#include <QSharedPointer>

#include <memory>

class QMutex;
class QString;

namespace Logging {

class Destination;
class LogHubState;

// The process-wide logger: a threshold and the destinations every line goes to.
class LogHub
{
public:
    static LogHub &global();

    void setLevel(LogLevel level);
    LogLevel level() const;

    void attach(QSharedPointer<Destination> destination);

    // Hands one finished line to every destination, in the order they were attached.
    // The caller holds mutex().
    void dispatch(const QString &line, LogLevel level);
    QMutex &mutex();

    LogHub(const LogHub &) = delete;
    LogHub &operator=(const LogHub &) = delete;

private:
    LogHub();
    ~LogHub();

    std::unique_ptr<LogHubState> d;
};

} // namespace Logging

#endif
