#ifndef LOGGING_ROTATIONSTRATEGY_H
#define LOGGING_ROTATIONSTRATEGY_H

#include <QIODevice>

class QFile;
class QString;

namespace Logging {

// How a file destination's file is kept from growing without end.
class RotationStrategy
{
public:
    virtual ~RotationStrategy() = default;
    // Called each time the file has been (re)opened.
    virtual void startFrom(const QFile &file) = 0;
    // Called for every line before it is written.
    virtual void countLine(const QString &line) = 0;
    virtual bool isRotationDue() = 0;
    // Moves the file out of the way; the file is closed meanwhile.
    virtual void performRotation() = 0;
    // Added to the mode the file is opened with.
    virtual QIODevice::OpenMode preferredOpenMode() = 0;
};

} // namespace Logging

#endif
