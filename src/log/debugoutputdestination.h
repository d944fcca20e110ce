#ifndef LOGGING_DEBUGOUTPUTDESTINATION_H
#define LOGGING_DEBUGOUTPUTDESTINATION_H

#include "log/destination.h"

namespace Logging {

// The debugger's output on Windows (OutputDebugStringW); standard error elsewhere.
class DebugOutputDestination : public Destination
{
public:
    void emitLine(const QString &line, LogLevel level) override;
    bool isUsable() override;
};

} // namespace Logging

#endif
