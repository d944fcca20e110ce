#ifndef LOGGING_DESTINATIONMAKER_H
#define LOGGING_DESTINATIONMAKER_H

#include <QSharedPointer>

class QString;

namespace Logging {

class Destination;

enum RotationMode { NoRotation = 0, RotateBySize = 1 };

class DestinationMaker
{
public:
    static QSharedPointer<Destination> makeDebuggerDestination();
    // With NoRotation the file is emptied on opening and the two limits are ignored.
    static QSharedPointer<Destination> makeFileDestination(const QString &filePath, RotationMode rotation,
                                                           qint64 sizeLimitBytes, int backupLimit);
};

} // namespace Logging

#endif
