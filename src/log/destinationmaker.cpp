/*
 * Builds the two kinds of journal destination: the debugger's output, and a file destination
 * paired with a rotation policy chosen by the mode.
 */
#include "log/destinationmaker.h"

#include "log/debugoutputdestination.h"
#include "log/filedestination.h"
#include "log/nullrotationstrategy.h"
#include "log/sizerotationstrategy.h"

namespace Logging {

QSharedPointer<Destination> DestinationMaker::makeDebuggerDestination()
{
    return QSharedPointer<DebugOutputDestination>::create();
}

QSharedPointer<Destination> DestinationMaker::makeFileDestination(const QString &filePath,
                                                                  RotationMode rotation,
                                                                  qint64 sizeLimitBytes, int backupLimit)
{
    // Only RotateBySize uses the limits: it rotates once the counted bytes exceed sizeLimitBytes
    // and keeps at most backupLimit backups, which is itself capped.
    if (rotation == RotateBySize) {
        auto policy = QSharedPointer<SizeRotationStrategy>::create();
        policy->setSizeLimit(sizeLimitBytes);
        policy->setBackupLimit(backupLimit);
        return QSharedPointer<FileDestination>::create(filePath, policy);
    }
    // Any other mode gets a policy that never rotates and truncates the file on opening.
    return QSharedPointer<FileDestination>::create(filePath, QSharedPointer<NullRotationStrategy>::create());
}

} // namespace Logging
