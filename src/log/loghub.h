#ifndef LOGGING_LOGHUB_H
#define LOGGING_LOGHUB_H

#include "log/loglevel.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>

class QMutex;

namespace Logging {

class Destination;
class LogHubState;

// A finished line kept back by a thread's capture, to be dispatched later.
struct CapturedLine
{
    QString line;
    LogLevel level;
};
using CapturedLines = QVector<CapturedLine>;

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

    // While the calling thread has a capture, its finished lines are kept there instead of
    // dispatched: work done on several threads is journaled in the order it was asked for,
    // each piece's lines together. nullptr ends the capture.
    static void setCapture(CapturedLines *lines);
    static CapturedLines *capture();
    // Dispatches captured lines in their order, with no other line among them.
    void dispatchAll(const CapturedLines &lines);

    LogHub(const LogHub &) = delete;
    LogHub &operator=(const LogHub &) = delete;

private:
    LogHub();
    ~LogHub();

    std::unique_ptr<LogHubState> d;
};

} // namespace Logging

#endif
