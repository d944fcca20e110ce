/*
 * A rotation policy that ignores file sizes and lines and never asks for rotation.
 */
#include "log/nullrotationstrategy.h"

namespace Logging {

void NullRotationStrategy::startFrom(const QFile &)
{
}

void NullRotationStrategy::countLine(const QString &)
{
}

bool NullRotationStrategy::isRotationDue()
{
    return false;
}

void NullRotationStrategy::performRotation()
{
}

QIODevice::OpenMode NullRotationStrategy::preferredOpenMode()
{
    // Added to the open mode, this empties the previous journal each time the file is opened.
    return QIODevice::Truncate;
}

} // namespace Logging
