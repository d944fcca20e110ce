#include "app/tarnwick.h"

#include "log/destination.h"
#include "log/destinationmaker.h"
#include "log/log.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>

namespace {

// The journal goes beside the program, where users know to look. An installed program's
// folder is read-only, so there it goes to the user's data folder instead. A log folder
// that cannot be made at all is not fatal: the file destination then reports on standard
// error and the debugger output still gets every line.
QString logFolder()
{
    const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/Log");
    QDir().mkdir(besideProgram);
    if (QFileInfo(besideProgram).isWritable())
        return besideProgram;
    const QString inUserData
        = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Log");
    QDir().mkpath(inUserData);
    return inUserData;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The home of the remembered paths and of the journal when the program's own folder is read-only.
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    // The desktop entry's name lets the desktop match the windows to the entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarnwick.Tarnwick"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.tarnwick.Tarnwick.svg")));

    const QDir logDir(logFolder());

    Logging::LogHub &hub = Logging::LogHub::global();
    hub.setLevel(Logging::Trace);
    const QString logFile = logDir.filePath(QStringLiteral("journal.log"));
    QSharedPointer<Logging::Destination> fileDestination
        = Logging::DestinationMaker::makeFileDestination(logFile, Logging::NoRotation, 10485760, 0);
    QSharedPointer<Logging::Destination> debugDestination
        = Logging::DestinationMaker::makeDebuggerDestination();
    hub.attach(debugDestination);
    hub.attach(fileDestination);

    TLOG_INFO() << "---->started";

    Tarnwick window;
    window.show();
    return app.exec();
}
