#ifndef LOGGING_LOGLEVEL_H
#define LOGGING_LOGLEVEL_H

namespace Logging {

enum LogLevel { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5, Off = 6 };

// The level's text as it stands in a log line; unknown values read as "INFO".
const char *levelText(LogLevel level);

} // namespace Logging

#endif
