#ifndef LOGGING_LOG_H
#define LOGGING_LOG_H

#include "log/loghub.h"
#include "log/logstatement.h"

// Log statements: TLOG_INFO() << "text" << value;
// Below the hub's threshold the items after the macro are never evaluated.
// A loop that runs at most once rather than an if, so that a statement inside an
// unbraced if/else cannot capture that else.
#define TLOG_AT(lvl)                                                                                         \
    for (bool tlogPending = Logging::LogHub::global().level() <= (lvl); tlogPending; tlogPending = false)    \
    Logging::LogStatement(lvl).stream()

#define TLOG_TRACE() TLOG_AT(Logging::Trace)
#define TLOG_DEBUG() TLOG_AT(Logging::Debug)
#define TLOG_INFO() TLOG_AT(Logging::Info)
#define TLOG_WARN() TLOG_AT(Logging::Warn)
#define TLOG_ERROR() TLOG_AT(Logging::Error)
#define TLOG_FATAL() TLOG_AT(Logging::Fatal)

#endif
