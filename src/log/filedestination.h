#ifndef LOGGING_FILEDESTINATION_H
#define LOGGING_FILEDESTINATION_H

#include "log/destination.h"

#include <QFile>
#include <QSharedPointer>
#include <QTextStream>

namespace Logging {

class RotationStrategy;

// Writes each line to a UTF-8 text file, flushed at once, asking its rotation
// policy before every line whether the file should be moved aside first.
class FileDestination : public Destination
{
public:
    FileDestination(const QString &filePath, QSharedPointer<RotationStrategy> rotation);

    void emitLine(const QString &line, LogLevel level) override;
    bool isUsable() override;

private:
    bool openFile();
    void rotate();

    QFile file;
    QTextStream stream;
    QSharedPointer<RotationStrategy> rotation;
};

} // namespace Logging

#endif
