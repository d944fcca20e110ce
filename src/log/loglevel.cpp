/*
 * Maps each level to the word written at the head of its log line; Off maps to an empty word.
 */
#include "log/loglevel.h"

namespace Logging {

const char *levelText(LogLevel level)
{
    switch (level) {
    case Trace:
        return "TRACE";
    case Debug:
        return "DEBUG";
    case Info:
        return "INFO";
    case Warn:
        return "WARN";
    case Error:
        return "ERROR";
    case Fatal:
        return "FATAL";
    case Off:
        return "";
    }
    // Reached only by values outside the enum.
    return "INFO";
}

} // namespace Logging
