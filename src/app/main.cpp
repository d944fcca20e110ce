#include "app/tarnwick.h"

#include "book/ziparchive.h"
#include "log/destination.h"
#include "log/destinationmaker.h"
#include "log/log.h"
#include "log/logfolder.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

int main(int argc, char *argv[])
{
    ZipArchive::settleTimeZone();
    QApplication app(argc, argv);
    // The home of the remembered paths, and of the journal where the program's folder is read-only.
    QCoreApplication::setOrganizationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    // The desktop entry's name lets the desktop match the windows to the entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarnwick.Tarnwick"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.tarnwick.Tarnwick.svg")));

    const QDir logDir(Logging::LogFolder::path());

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
