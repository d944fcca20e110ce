/*
 * Runs the benchmark as a Qt application with real widgets, on the offscreen platform unless
 * another platform is set. With --peak, it only previews one library and prints its peak memory;
 * measurePeak starts this mode in a child process. Otherwise it benchmarks each library named on
 * the command line in turn, adding to one shared results table. It rewrites the whole report after
 * each library and ends with the growth section. Both modes attach the journal before measuring,
 * so logging is part of every cost.
 */
#include "librarybench.h"
#include "processstats.h"
#include "resultstable.h"
#include "windowdriver.h"

#include "book/ziparchive.h"
#include "log/destination.h"
#include "log/destinationmaker.h"
#include "log/log.h"
#include "preview/processlib.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <cstdio>

namespace {

// The journal as the program attaches it at start-up: every step is logged while measuring.
void attachJournal(const QString &fileName)
{
    // The Log folder beside the executable holds the file destination. The Trace level makes every
    // step write to both destinations.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/Log");
    QDir().mkpath(folder);
    Logging::LogHub &hub = Logging::LogHub::global();
    hub.setLevel(Logging::Trace);
    hub.attach(Logging::DestinationMaker::makeDebuggerDestination());
    hub.attach(Logging::DestinationMaker::makeFileDestination(folder + QLatin1Char('/') + fileName,
                                                              Logging::NoRotation, 10485760, 0));
    TLOG_INFO() << "---->started";
}

// In a process of its own, as the program runs: the window finds the books, the preview
// dialog opens with them, and the peak resident memory is printed in KB.
int peakAfterPreview(const QString &root)
{
    // Its own file name keeps this process's lines out of journal.log.
    attachJournal(QStringLiteral("journal-peak.log"));
    WindowDriver window(root);
    window.find();
    ProcessLib preview(root, QString(), QString(), window.foundBooks());
    preview.show();
    // One round of event processing after show, so work the dialog queued on being shown can run
    // before the peak is read.
    QCoreApplication::processEvents();
    // measurePeak reads this first line from the file it redirected stdout to.
    std::printf("%lld\n", ProcessStats::peakKb());
    return 0;
}

QString libraryFacts(const QString &library)
{
    QFile summary(library + QStringLiteral(".txt"));
    if (!summary.open(QIODevice::ReadOnly))
        return QString();
    // Reads the summary beside the library folder, so a folder lib gives lib.txt, and joins its
    // lines with semicolons. A missing file gives an empty string.
    return QString::fromUtf8(summary.readAll()).trimmed().replace(QLatin1Char('\n'), QStringLiteral("; "));
}

void writeReport(const QString &path, const QString &report)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(report.toUtf8()) < 0)
        std::printf("Could not write %s\n", qPrintable(path));
}

QString machine()
{
    QFile memory(QStringLiteral("/proc/meminfo"));
    memory.open(QIODevice::ReadOnly);
    // The first line of /proc/meminfo, with its whitespace collapsed, describes the machine's
    // memory.
    return QStringLiteral("%1 cores, %2, %3, Qt %4")
        .arg(QThread::idealThreadCount())
        .arg(QString::fromLatin1(memory.readLine()).simplified())
        .arg(QSysInfo::prettyProductName(), QString::fromLatin1(qVersion()));
}

} // namespace

int main(int argc, char *argv[])
{
    ZipArchive::settleTimeZone();
    // Real widgets, shown on no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures Tarnwick on generated libraries against "
                                                    "standard tools (run by scripts/bench)."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("python"), QStringLiteral("The Python 3 of the baselines."), QStringLiteral("path"),
         QStringLiteral("python3")},
        {QStringLiteral("work"), QStringLiteral("Scratch folder, on the libraries' file system."),
         QStringLiteral("folder")},
        {QStringLiteral("runs"), QStringLiteral("Measured runs of each operation, at least 5."),
         QStringLiteral("count"), QStringLiteral("5")},
        {QStringLiteral("output"), QStringLiteral("Where the tables are written."), QStringLiteral("file")},
        {QStringLiteral("peak"), QStringLiteral("Only print the peak memory after a preview of the library."),
         QStringLiteral("library")},
    });
    parser.addPositionalArgument(QStringLiteral("libraries"), QStringLiteral("Generated library folders."));
    parser.process(app);
    // Checked before the required options, since the child process is started with --peak alone.
    if (parser.isSet(QStringLiteral("peak")))
        return peakAfterPreview(parser.value(QStringLiteral("peak")));

    const QStringList libraries = parser.positionalArguments();
    // showHelp prints the usage and ends the process with exit code 1.
    if (libraries.isEmpty() || !parser.isSet(QStringLiteral("work"))
        || !parser.isSet(QStringLiteral("output")))
        parser.showHelp(1);
    attachJournal(QStringLiteral("journal.log"));
    LibraryBench::Settings settings;
    settings.python = parser.value(QStringLiteral("python"));
    settings.work = QDir(parser.value(QStringLiteral("work"))).absolutePath();
    settings.self = QCoreApplication::applicationFilePath();
    // A count below 5, or text that is not a number and so converts to 0, becomes 5.
    settings.runs = qMax(5, parser.value(QStringLiteral("runs")).toInt());

    ResultsTable table;
    QString report
        = QStringLiteral("Measured %1 on %2; %3 runs of each operation, alternating with its baseline's, "
                         "times the median of the runs, ratios the median of the per-pair "
                         "ratios with their range; the journal attached as at "
                         "start-up (Log/journal.log beside the benchmark, and the debugger "
                         "output).\n")
              .arg(QDateTime::currentDateTime().toString(Qt::ISODate), machine())
              .arg(settings.runs);
    // One table serves every library, and each library's rows are rendered by the book count that
    // each step passed when adding rows.
    for (const QString &library : libraries) {
        LibraryBench bench(settings, library, &table);
        bench.run();
        report += QStringLiteral("\n## %1 books: %2\n\nLibrary: %3.\n\n")
                      .arg(bench.books())
                      .arg(library, libraryFacts(library))
            + table.table(bench.books());
        // Written after every library, so that what was measured survives a run cut short.
        writeReport(parser.value(QStringLiteral("output")), report);
    }
    // An empty growth result adds no section to the report.
    const QString growth = table.growth();
    if (!growth.isEmpty())
        report += QStringLiteral("\n## Growth of the cost per book\n\n") + growth;
    writeReport(parser.value(QStringLiteral("output")), report);
    return 0;
}
