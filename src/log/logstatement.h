#ifndef LOGGING_LOGSTATEMENT_H
#define LOGGING_LOGSTATEMENT_H

#include "log/loglevel.h"

#include <QDebug>
#include <QString>

namespace Logging {

// One log statement: items are streamed into stream(), and the line is formed and
// delivered when the statement is destroyed at the end of the full expression.
class LogStatement
{
public:
    explicit LogStatement(LogLevel level);
    ~LogStatement();

    QDebug &stream() { return debug; }

    LogStatement(const LogStatement &) = delete;
    LogStatement &operator=(const LogStatement &) = delete;

private:
    LogLevel level;
    QString buffer;
    QDebug debug;
};

} // namespace Logging

#endif
