#ifndef LOGGING_NULLROTATIONSTRATEGY_H
#define LOGGING_NULLROTATIONSTRATEGY_H

#include "log/rotationstrategy.h"

namespace Logging {

// Never rotates; the file is emptied each time it is opened.
class NullRotationStrategy : public RotationStrategy
{
public:
    void startFrom(const QFile &file) override;
    void countLine(const QString &line) override;
    bool isRotationDue() override;
    void performRotation() override;
    QIODevice::OpenMode preferredOpenMode() override;
};

} // namespace Logging

#endif
