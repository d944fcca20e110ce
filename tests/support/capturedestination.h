#ifndef CAPTUREDESTINATION_H
#define CAPTUREDESTINATION_H

#include "log/destination.h"

#include <QSharedPointer>
#include <QStringList>

// Keeps every line the logger delivers, so tests can read the journal of what they ran.
class CaptureDestination : public Logging::Destination
{
public:
    // Attaches one shared capture to the process's logger at level Trace, as the program runs.
    static QSharedPointer<CaptureDestination> install();

    void emitLine(const QString &line, Logging::LogLevel level) override;
    bool isUsable() override;

    void clear();
    QStringList lines() const;
    // The lines without their level and time: what the statement itself wrote.
    QStringList messages() const;
    // The messages of lines at the given level.
    QStringList messages(Logging::LogLevel level) const;

private:
    QStringList captured;
    QList<Logging::LogLevel> levels;
};

#endif
