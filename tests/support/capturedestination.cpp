/*
 * Records each line the logger delivers together with its level, in two lists that emitLine keeps
 * the same length, so index i of one belongs to index i of the other. install() creates one
 * capture per process and attaches it to the global hub once, at Trace so every level arrives. It
 * empties the capture on every call, so each test starts with nothing captured, and the messages()
 * variants then strip the level and time prefix.
 */
#include "capturedestination.h"

#include "log/loghub.h"

QSharedPointer<CaptureDestination> CaptureDestination::install()
{
    static QSharedPointer<CaptureDestination> capture;
    if (!capture) {
        capture = QSharedPointer<CaptureDestination>::create();
        Logging::LogHub::global().setLevel(Logging::Trace);
        Logging::LogHub::global().attach(capture);
    }
    capture->clear();
    return capture;
}

void CaptureDestination::emitLine(const QString &line, Logging::LogLevel level)
{
    captured.append(line);
    levels.append(level);
}

bool CaptureDestination::isUsable()
{
    return true;
}

void CaptureDestination::clear()
{
    captured.clear();
    levels.clear();
}

QStringList CaptureDestination::lines() const
{
    return captured;
}

QStringList CaptureDestination::messages() const
{
    QStringList result;
    // "LEVEL yyyy-MM-ddThh:mm:ss.zzz message": the message starts after 5 + 1 + 23 + 1 characters.
    for (const QString &line : captured)
        result.append(line.mid(30));
    return result;
}

QStringList CaptureDestination::messages(Logging::LogLevel level) const
{
    QStringList result;
    for (int i = 0; i < captured.size(); ++i) {
        if (levels.at(i) == level)
            result.append(captured.at(i).mid(30));
    }
    return result;
}
