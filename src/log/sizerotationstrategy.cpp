/*
 * Rotates by size: tracks the file's size from its opening plus the UTF-8 bytes of each line. Past
 * the limit, it shifts the numbered backups name.1, name.2 and so on up by one. The log is then
 * renamed to name.1, or deleted outright when no backup is kept.
 */
#include "log/sizerotationstrategy.h"

#include <QFile>

#include <algorithm>
#include <iostream>

namespace Logging {

void SizeRotationStrategy::setSizeLimit(qint64 bytes)
{
    sizeLimit = bytes;
}

void SizeRotationStrategy::setBackupLimit(int count)
{
    // Capped at MaxBackups; a negative count is kept as it is.
    backupLimit = std::min(count, MaxBackups);
}

void SizeRotationStrategy::startFrom(const QFile &file)
{
    fileName = file.fileName();
    // Starts from the size on disk, since the file is opened for appending.
    currentSize = file.size();
}

void SizeRotationStrategy::countLine(const QString &line)
{
    // The line end written after the line is not counted, so the tracked size runs slightly below
    // the real one.
    currentSize += line.toUtf8().size();
}

bool SizeRotationStrategy::isRotationDue()
{
    // Strictly greater: with a limit of 100, exactly 100 counted bytes do not rotate.
    return currentSize > sizeLimit;
}

QIODevice::OpenMode SizeRotationStrategy::preferredOpenMode()
{
    return QIODevice::Append;
}

QString SizeRotationStrategy::backupName(int number) const
{
    return fileName + QStringLiteral(".%1").arg(number);
}

void SizeRotationStrategy::performRotation()
{
    if (backupLimit == 0) {
        // With no backups the log is only deleted, and the reopened file starts empty.
        if (!QFile::remove(fileName))
            std::cerr << "Log: backup delete failed " << fileName.toLocal8Bit().constData();
        return;
    }

    // A negative limit keeps no backup to shift, so the log simply becomes backup 1.
    int last = 0;
    // Finds the last backup in an unbroken run, capped at backupLimit-1. With limit 3 and .1, .2,
    // .3 present, last is 2, so .2 replaces .3 and .1 moves to .2.
    for (int i = 1; i <= backupLimit && QFile::exists(backupName(i)); ++i)
        last = std::min(i, backupLimit - 1);

    // Runs downward so that each rename's target has already been moved on.
    for (int n = last; n >= 1; --n) {
        const QString oldName = backupName(n);
        const QString newName = backupName(n + 1);
        // The target is removed first because QFile::rename does not overwrite an existing file.
        QFile::remove(newName);
        if (!QFile::rename(oldName, newName)) {
            std::cerr << "Log: could not rename backup " << oldName.toLocal8Bit().constData() << " to "
                      << newName.toLocal8Bit().constData();
        }
    }

    const QString firstBackup = backupName(1);
    // With limit 1 the loop leaves last at 0, so an existing .1 is deleted here before the log
    // takes its name.
    if (QFile::exists(firstBackup))
        QFile::remove(firstBackup);
    if (!QFile::rename(fileName, firstBackup)) {
        std::cerr << "Log: could not rename log " << fileName.toLocal8Bit().constData() << " to "
                  << firstBackup.toLocal8Bit().constData();
    }
}

} // namespace Logging
