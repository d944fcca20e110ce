/*
 * Picks the journal folder: Log beside the executable when that can be written, otherwise Log
 * under the user's application data location.
 */
#include "log/logfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Logging {

QString LogFolder::path()
{
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/Log");
    // The result of mkdir is ignored; only whether the folder ends up writable decides.
    QDir().mkdir(besideProgram);
    if (QFileInfo(besideProgram).isWritable())
        return besideProgram;
    const QString inUserData
        = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Log");
    QDir().mkpath(inUserData);
    return inUserData;
}

} // namespace Logging
