#ifndef LOGGING_DESTINATION_H
#define LOGGING_DESTINATION_H

#include "log/loglevel.h"

class QString;

namespace Logging {

// Receives every finished log line. The hub calls emitLine with its mutex held,
// so an implementation must never log through the hub itself.
class Destination
{
public:
    virtual ~Destination() = default;
    virtual void emitLine(const QString &line, LogLevel level) = 0;
    virtual bool isUsable() = 0;
};

} // namespace Logging

#endif
