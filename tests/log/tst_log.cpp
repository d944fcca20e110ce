/*
 * Checks the logging library through Qt Test: how a statement's line is laid out, how the level
 * threshold drops statements, the order in which destinations receive lines, lines held back on
 * another thread, and the standard-error and file destinations with and without size rotation.
 * Before each test, init takes a capture destination from CaptureDestination::install, and tests
 * read its formatted lines and messages. File tests build destinations through DestinationMaker
 * and read the files back with TestFiles, all inside one temporary folder. The hub is global and
 * attached destinations stay attached, so state carries from one test to the next and init resets
 * the threshold to Trace.
 */
#include "log/debugoutputdestination.h"
#include "log/destinationmaker.h"
#include "log/filedestination.h"
#include "log/log.h"
#include "log/sizerotationstrategy.h"

#include "capturedestination.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <iostream>
#include <sstream>

namespace {

// Redirects std::cerr for as long as it lives.
class CerrCapture
{
public:
    // The buffer is declared before old, so it is built first; that order matters because old's
    // initializer swaps std::cerr onto the buffer and keeps the previous stream buffer.
    CerrCapture()
        : old(std::cerr.rdbuf(buffer.rdbuf()))
    {
    }
    // Puts the previous buffer back, so a capture must not outlive a test. A capture made before a
    // destination is built also catches messages printed during construction.
    ~CerrCapture() { std::cerr.rdbuf(old); }
    std::string text() const { return buffer.str(); }

private:
    std::ostringstream buffer;
    std::streambuf *old;
};

// Records the order in which destinations receive a line.
class OrderRecorder : public Logging::Destination
{
public:
    // The record list is not owned and must outlive the recorder, because a destination attached
    // to the hub is never detached.
    OrderRecorder(QStringList *record, const QString &name)
        : record(record)
        , name(name)
    {
    }
    void emitLine(const QString &, Logging::LogLevel) override { record->append(name); }
    bool isUsable() override { return true; }

private:
    QStringList *record;
    QString name;
};

// Counts how often counted runs, so a test can tell whether the items of a dropped statement were
// evaluated at all.
int evaluations = 0;

QString counted(const QString &text)
{
    ++evaluations;
    return text;
}

// Shorthand for a size-rotated file destination with the given byte limit and backup count.
QSharedPointer<Logging::Destination> sizeRotated(const QString &path, qint64 limit, int backups)
{
    return Logging::DestinationMaker::makeFileDestination(path, Logging::RotateBySize, limit, backups);
}

} // namespace

// Each slot is one Qt Test case. init runs before every one of them, and the temporary folder is
// shared, so each file test uses its own file name.
class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void levelField_data();
    void levelField();
    void lineLayout();
    void itemsAreRenderedLikeTheDebugStream();
    void percentPlaceholdersStayLiteral();
    void statementWithoutItems();
    void thresholdSkipsItems_data();
    void thresholdSkipsItems();
    void destinationsInAttachOrder();
    void capturedLinesWaitForTheirTurn();
    void debugOutputGoesToStandardError();

    void fileIsEmptiedAtStart();
    void fileLinesAreFlushedWithTerminator();
    void fileIsUtf8();
    void unopenableFileReportsOnStandardError();

    void sizeRotationAppendsAndRotatesPastLimit();
    void sizeRotationShiftsBackups();
    void sizeRotationKeepsAtMostTenBackups();
    void sizeRotationWithoutBackupsDeletesLog();
    void sizeRotationNegativeLimitKeepsOneBackup();
    void sizeRotationIsUtf8AfterRotation();
    void sizeRotationFailuresReportOnStandardError();

private:
    QSharedPointer<CaptureDestination> capture;
    QTemporaryDir dir;
    QStringList order;
};

// Without the reset to Trace, a threshold set by an earlier test, such as Off, would silence the
// statements of later tests.
void TestLog::init()
{
    capture = CaptureDestination::install();
    Logging::LogHub::global().setLevel(Logging::Trace);
}

void TestLog::levelField_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("field");
    QTest::newRow("trace fills the field") << int(Logging::Trace) << "TRACE";
    QTest::newRow("debug fills the field") << int(Logging::Debug) << "DEBUG";
    QTest::newRow("info gets one leading space") << int(Logging::Info) << " INFO";
    QTest::newRow("warn gets one leading space") << int(Logging::Warn) << " WARN";
    QTest::newRow("error fills the field") << int(Logging::Error) << "ERROR";
    QTest::newRow("fatal fills the field") << int(Logging::Fatal) << "FATAL";
}

void TestLog::levelField()
{
    QFETCH(int, level);
    QFETCH(QString, field);
    Logging::LogStatement(Logging::LogLevel(level)).stream() << "x";
    QCOMPARE(capture->lines().size(), 1);
    // The first six characters hold the level right-aligned in five columns plus a space. For
    // example, Info gives " INFO ", while Error gives "ERROR ".
    QCOMPARE(capture->lines().first().left(6), field + QLatin1Char(' '));
}

void TestLog::lineLayout()
{
    const QDateTime before = QDateTime::currentDateTime();
    TLOG_ERROR() << "text";
    const QDateTime after = QDateTime::currentDateTime();

    const QString line = capture->lines().value(0);
    const QRegularExpression layout(
        QStringLiteral("^ERROR (\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}) text $"));
    const QRegularExpressionMatch match = layout.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    const QDateTime stamped
        = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
    QVERIFY(stamped.isValid());
    // The stamp must fall between the two clock readings taken around the statement, with one
    // millisecond of slack at the lower end.
    QVERIFY(stamped >= before.addMSecs(-1) && stamped <= after);
}

void TestLog::itemsAreRenderedLikeTheDebugStream()
{
    TLOG_INFO() << "Create Connection to - " << QStringLiteral("/media/KOBO/x.sqlite") << 42;
    // Each item is followed by one space and strings are quoted. That is why two spaces stand
    // between "-" and the quoted path, and why the line ends with "42 ".
    QCOMPARE(capture->messages().value(0),
             QStringLiteral("Create Connection to -  \"/media/KOBO/x.sqlite\" 42 "));
}

void TestLog::percentPlaceholdersStayLiteral()
{
    TLOG_INFO() << "%1 and %2" << QStringLiteral("%3");
    // Percent markers are not treated as placeholders; they are written as typed, and the string
    // item is quoted like any other.
    QCOMPARE(capture->messages().value(0), QStringLiteral("%1 and %2 \"%3\" "));
}

void TestLog::statementWithoutItems()
{
    TLOG_INFO();
    const QString line = capture->lines().value(0);
    // With no items the line is the six-character level field, the 23-character stamp and one
    // space: 6 + 23 + 1 = 30. Index 28 is the last digit of the milliseconds.
    QCOMPARE(line.size(), 30);
    QVERIFY(line.endsWith(QLatin1Char(' ')));
    QVERIFY(line.at(28).isDigit());
}

void TestLog::thresholdSkipsItems_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("linesWritten");
    // One statement at each level from Trace to Fatal.
    QTest::newRow("trace lets everything through") << int(Logging::Trace) << 6;
    // At Info the Info, Warn, Error and Fatal statements pass, giving four lines. Trace and Debug
    // are dropped.
    QTest::newRow("info drops trace and debug") << int(Logging::Info) << 4;
    QTest::newRow("off drops everything") << int(Logging::Off) << 0;
}

void TestLog::thresholdSkipsItems()
{
    QFETCH(int, threshold);
    QFETCH(int, linesWritten);
    Logging::LogHub::global().setLevel(Logging::LogLevel(threshold));
    evaluations = 0;
    TLOG_TRACE() << counted(QStringLiteral("t"));
    TLOG_DEBUG() << counted(QStringLiteral("d"));
    TLOG_INFO() << counted(QStringLiteral("i"));
    TLOG_WARN() << counted(QStringLiteral("w"));
    TLOG_ERROR() << counted(QStringLiteral("e"));
    TLOG_FATAL() << counted(QStringLiteral("f"));
    QCOMPARE(capture->lines().size(), linesWritten);
    // The evaluation count equals the line count, so the items of a skipped statement are never
    // evaluated; with Off, counted never runs.
    QCOMPARE(evaluations, linesWritten);
}

void TestLog::destinationsInAttachOrder()
{
    // Destinations stay attached for good, so the recorders write into a member.
    Logging::LogHub::global().attach(
        QSharedPointer<OrderRecorder>::create(&order, QStringLiteral("debugger")));
    Logging::LogHub::global().attach(QSharedPointer<OrderRecorder>::create(&order, QStringLiteral("file")));
    TLOG_INFO() << "one";
    TLOG_INFO() << "two";
    // Every line reaches the recorders in the order they were attached, one line after the other.
    QCOMPARE(order, QStringList({"debugger", "file", "debugger", "file"}));
}

// Lines written on another thread under a capture reach no destination until they are
// dispatched, and then come together, in their order, at their level.
void TestLog::capturedLinesWaitForTheirTurn()
{
    Logging::CapturedLines kept;
    // The worker routes its first two statements into kept, then stops capturing, so its third
    // line goes straight to the destinations.
    QScopedPointer<QThread> worker(QThread::create([&kept]() {
        Logging::LogHub::setCapture(&kept);
        TLOG_INFO() << "read" << 1;
        TLOG_ERROR() << "failed" << 1;
        Logging::LogHub::setCapture(nullptr);
        TLOG_INFO() << "uncaptured";
    }));
    worker->start();
    // wait returns true once the thread has finished, so all three statements are done before the
    // checks.
    QVERIFY(worker->wait());
    QCOMPARE(capture->messages(), QStringList{QStringLiteral("uncaptured ")});

    TLOG_INFO() << "before";
    Logging::LogHub::global().dispatchAll(kept);
    TLOG_INFO() << "after";
    // The kept lines appear only at dispatchAll: after "before", before "after", in the order they
    // were written.
    QCOMPARE(capture->messages(), QStringList({"uncaptured ", "before ", "read 1 ", "failed 1 ", "after "}));
    // Dispatch keeps each line's level, so only the Error line shows up under that level.
    QCOMPARE(capture->messages(Logging::Error), QStringList{QStringLiteral("failed 1 ")});
}

void TestLog::debugOutputGoesToStandardError()
{
    CerrCapture cerr;
    Logging::DebugOutputDestination destination;
    destination.emitLine(QStringLiteral(" INFO line ä"), Logging::Info);
    // The line is written with a newline appended, and the non-ASCII character comes back intact
    // when decoded from the captured bytes.
    QCOMPARE(QString::fromStdString(cerr.text()), QStringLiteral(" INFO line ä\n"));
    QVERIFY(destination.isUsable());
}

void TestLog::fileIsEmptiedAtStart()
{
    const QString path = dir.filePath(QStringLiteral("empty-at-start.log"));
    QVERIFY(TestFiles::write(path, "lines of an earlier run\n"));
    auto destination = Logging::DestinationMaker::makeFileDestination(path, Logging::NoRotation, 10, 0);
    QVERIFY(destination->isUsable());
    // Without rotation, a file left by an earlier run is truncated as soon as the destination is
    // built.
    QCOMPARE(TestFiles::read(path), QByteArray());
}

void TestLog::fileLinesAreFlushedWithTerminator()
{
    const QString path = dir.filePath(QStringLiteral("flushed.log"));
    // A tiny size limit must not matter without rotation.
    auto destination = Logging::DestinationMaker::makeFileDestination(path, Logging::NoRotation, 1, 0);
    destination->emitLine(QStringLiteral("first"), Logging::Info);
    // The file is read right after each emitLine, so each line must be flushed together with its
    // newline.
    QCOMPARE(TestFiles::read(path), QByteArray("first\n"));
    destination->emitLine(QStringLiteral("second"), Logging::Error);
    QCOMPARE(TestFiles::read(path), QByteArray("first\nsecond\n"));
    // With NoRotation, the limit of 1 byte is ignored and no backup is made.
    QVERIFY(!QFile::exists(path + QStringLiteral(".1")));
}

void TestLog::fileIsUtf8()
{
    const QString path = dir.filePath(QStringLiteral("utf8.log"));
    auto destination = Logging::DestinationMaker::makeFileDestination(path, Logging::NoRotation, 0, 0);
    Logging::LogHub::global().attach(destination);
    TLOG_INFO() << "Set Src Lib Directory - " << QStringLiteral("/home/émile/本");
    Logging::LogHub::global().setLevel(Logging::Off);
    const QByteArray written = TestFiles::read(path);
    // endsWith is used because the line starts with a level and timestamp. The path must arrive as
    // UTF-8 bytes.
    QVERIFY(written.endsWith(QStringLiteral("Set Src Lib Directory -  \"/home/émile/本\" \n").toUtf8()));
}

void TestLog::unopenableFileReportsOnStandardError()
{
    const QString path = dir.filePath(QStringLiteral("missing/folder/journal.log"));
    CerrCapture cerr;
    auto destination = Logging::DestinationMaker::makeFileDestination(path, Logging::NoRotation, 0, 0);
    // The message names the path and ends without a newline. It is printed while the destination
    // is built, which is why the capture starts first.
    QCOMPARE(QString::fromStdString(cerr.text()), QStringLiteral("Log: could not open log file ") + path);
    QVERIFY(!destination->isUsable());
    destination->emitLine(QStringLiteral("lost"), Logging::Info);
    // A line sent to an unusable destination is dropped, and the file is not created.
    QVERIFY(!QFile::exists(path));
}

void TestLog::sizeRotationAppendsAndRotatesPastLimit()
{
    const QString path = dir.filePath(QStringLiteral("append.log"));
    QVERIFY(TestFiles::write(path, "0123456789\n"));
    // 11 bytes are there; the limit allows 20, and lines count without their terminator.
    auto destination = sizeRotated(path, 20, 3);
    // With size rotation, the file's existing content is kept and new lines are appended after it.
    destination->emitLine(QStringLiteral("abcde"), Logging::Info); // 16
    destination->emitLine(QStringLiteral("fghi"), Logging::Info); // 20: not above the limit
    QCOMPARE(TestFiles::read(path), QByteArray("0123456789\nabcde\nfghi\n"));
    QVERIFY(!QFile::exists(path + QStringLiteral(".1")));

    // 20 + 1 = 21 is above the limit, so the file moves to .1 before "j" is written, and "j"
    // starts a fresh file.
    destination->emitLine(QStringLiteral("j"), Logging::Info); // 21: rotate first
    QCOMPARE(TestFiles::read(path + QStringLiteral(".1")), QByteArray("0123456789\nabcde\nfghi\n"));
    QCOMPARE(TestFiles::read(path), QByteArray("j\n"));
}

void TestLog::sizeRotationShiftsBackups()
{
    const QString path = dir.filePath(QStringLiteral("shift.log"));
    auto destination = sizeRotated(path, 0, 3);
    // With a limit of 0 every line rotates the file before it is written.
    for (int i = 1; i <= 5; ++i)
        destination->emitLine(QStringLiteral("line %1").arg(i), Logging::Info);
    QCOMPARE(TestFiles::read(path), QByteArray("line 5\n"));
    QCOMPARE(TestFiles::read(path + QStringLiteral(".1")), QByteArray("line 4\n"));
    QCOMPARE(TestFiles::read(path + QStringLiteral(".2")), QByteArray("line 3\n"));
    QCOMPARE(TestFiles::read(path + QStringLiteral(".3")), QByteArray("line 2\n"));
    QVERIFY(!QFile::exists(path + QStringLiteral(".4")));
}

void TestLog::sizeRotationKeepsAtMostTenBackups()
{
    const QString path = dir.filePath(QStringLiteral("ten.log"));
    auto destination = sizeRotated(path, 0, 25);
    for (int i = 1; i <= 14; ++i)
        destination->emitLine(QStringLiteral("line %1").arg(i), Logging::Info);
    for (int n = 1; n <= 10; ++n)
        QCOMPARE(TestFiles::read(path + QStringLiteral(".%1").arg(n)),
                 QStringLiteral("line %1\n").arg(14 - n).toUtf8());
    QVERIFY(!QFile::exists(path + QStringLiteral(".11")));
}

void TestLog::sizeRotationWithoutBackupsDeletesLog()
{
    const QString path = dir.filePath(QStringLiteral("nobackup.log"));
    QVERIFY(TestFiles::write(path, "old\n"));
    auto destination = sizeRotated(path, 5, 0);
    destination->emitLine(QStringLiteral("new line"), Logging::Info);
    // The existing 4 bytes plus 8 exceed the limit of 5. With no backups the old content is
    // deleted instead of moved.
    QCOMPARE(TestFiles::read(path), QByteArray("new line\n"));
    QVERIFY(!QFile::exists(path + QStringLiteral(".1")));
}

void TestLog::sizeRotationNegativeLimitKeepsOneBackup()
{
    const QString path = dir.filePath(QStringLiteral("negative.log"));
    QVERIFY(TestFiles::write(path + QStringLiteral(".1"), "older backup\n"));
    QVERIFY(TestFiles::write(path + QStringLiteral(".2"), "oldest backup\n"));
    QVERIFY(TestFiles::write(path, "current\n"));
    auto destination = sizeRotated(path, 1, -4);
    destination->emitLine(QStringLiteral("next"), Logging::Info);
    QCOMPARE(TestFiles::read(path), QByteArray("next\n"));
    QCOMPARE(TestFiles::read(path + QStringLiteral(".1")), QByteArray("current\n"));
    // A negative backup count acts as one backup: "current" replaces the old .1, while .2 is left
    // untouched.
    QCOMPARE(TestFiles::read(path + QStringLiteral(".2")), QByteArray("oldest backup\n"));
}

void TestLog::sizeRotationIsUtf8AfterRotation()
{
    const QString path = dir.filePath(QStringLiteral("utf8-rotated.log"));
    auto destination = sizeRotated(path, 8, 2);
    destination->emitLine(QStringLiteral("Émile"), Logging::Info); // 6 bytes in UTF-8
    // Sizes count UTF-8 bytes, so 6 + 6 = 12 is above 8 and the file rotates. Counting characters
    // would give 5 + 2 = 7, and no rotation would happen.
    destination->emitLine(QStringLiteral("日本"), Logging::Info); // 6 more: rotate
    QCOMPARE(TestFiles::read(path + QStringLiteral(".1")), QStringLiteral("Émile\n").toUtf8());
    QCOMPARE(TestFiles::read(path), QStringLiteral("日本\n").toUtf8());
}

void TestLog::sizeRotationFailuresReportOnStandardError()
{
    // A folder where backup 1 should go makes the move of the log fail.
    const QString path = dir.filePath(QStringLiteral("blocked.log"));
    // The folder created inside makes .1 a non-empty folder that already stands where the backup
    // should go.
    QVERIFY(QDir().mkpath(path + QStringLiteral(".1/occupied")));
    auto destination = sizeRotated(path, 0, 1);
    // The capture starts after construction, so it only sees messages from emitLine.
    CerrCapture cerr;
    destination->emitLine(QStringLiteral("x"), Logging::Info);
    QCOMPARE(QString::fromStdString(cerr.text()),
             QStringLiteral("Log: could not rename log %1 to %1.1").arg(path));
    // Logging goes on in the same file.
    QCOMPARE(TestFiles::read(path), QByteArray("x\n"));
}

// Runs the test cases without a GUI application object.
QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
