/*
 * Writes each log line, whatever its level, to the debugger's output on Windows or to standard
 * error elsewhere.
 */
#include "log/debugoutputdestination.h"

#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <iostream>
#endif

namespace Logging {

void DebugOutputDestination::emitLine(const QString &line, LogLevel)
{
#ifdef Q_OS_WIN
    OutputDebugStringW(reinterpret_cast<const wchar_t *>(line.utf16()));
    // The line's end is sent as a separate call.
    OutputDebugStringW(L"\n");
#else
    std::cerr << line.toUtf8().constData() << "\n";
    std::cerr.flush();
#endif
}

bool DebugOutputDestination::isUsable()
{
    return true;
}

} // namespace Logging
