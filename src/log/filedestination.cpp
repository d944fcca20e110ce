/*
 * Writes log lines to one file through a UTF-8 text stream. The rotation policy adds to the open
 * mode and counts each line. When the policy says rotation is due, the file is closed and moved
 * aside. It is then reopened, and the policy restarts from the reopened file.
 */
#include "log/filedestination.h"

#include "log/rotationstrategy.h"

#include <iostream>

namespace Logging {

FileDestination::FileDestination(const QString &filePath, QSharedPointer<RotationStrategy> rotation)
    : rotation(rotation)
{
    file.setFileName(filePath);
    // A failed open is only reported; the object is still built, and isUsable then answers false.
    if (!openFile())
        std::cerr << "Log: could not open log file " << filePath.toLocal8Bit().constData();
    stream.setDevice(&file);
    stream.setEncoding(QStringConverter::Utf8);
    // Called after opening, so a size policy starts from the bytes the file already holds.
    rotation->startFrom(file);
}

bool FileDestination::openFile()
{
    return file.open(QIODevice::WriteOnly | QIODevice::Text | rotation->preferredOpenMode());
}

void FileDestination::rotate()
{
    stream.setDevice(nullptr);
    file.close();
    rotation->performRotation();
    if (!openFile())
        std::cerr << "Log: could not reopen log file " << file.fileName().toLocal8Bit().constData();
    rotation->startFrom(file);
    stream.setDevice(&file);
    stream.setEncoding(QStringConverter::Utf8);
}

void FileDestination::emitLine(const QString &line, LogLevel)
{
    // Counted before the check, so the line that pushes the size past the limit triggers the
    // rotation and is written into the fresh file.
    rotation->countLine(line);
    if (rotation->isRotationDue())
        rotate();
    stream << line << Qt::endl;
    stream.flush();
}

bool FileDestination::isUsable()
{
    return file.isOpen();
}

} // namespace Logging
