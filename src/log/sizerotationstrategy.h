#ifndef LOGGING_SIZEROTATIONSTRATEGY_H
#define LOGGING_SIZEROTATIONSTRATEGY_H

#include "log/rotationstrategy.h"

#include <QString>

namespace Logging {

// Keeps appending to the file across runs; past the size limit the file becomes
// backup 1 (name.1) and older backups shift up, keeping at most backupLimit of them.
class SizeRotationStrategy : public RotationStrategy
{
public:
    static constexpr int MaxBackups = 10;

    void setSizeLimit(qint64 bytes);
    void setBackupLimit(int count);

    void startFrom(const QFile &file) override;
    void countLine(const QString &line) override;
    bool isRotationDue() override;
    void performRotation() override;
    QIODevice::OpenMode preferredOpenMode() override;

private:
    QString backupName(int number) const;

    QString fileName;
    qint64 currentSize = 0;
    qint64 sizeLimit = 0;
    int backupLimit = 0;
};

} // namespace Logging

#endif
