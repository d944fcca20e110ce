#include "device/devicedatabase.h"

#include "capturedestination.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

// Runs the sqlite3 shell on a database with the script on its standard input, from the
// folder of the reader schemas so that ".read" finds them. Output lines go to *lines.
bool shell(const QString &dbPath, const QByteArray &script, QStringList *lines = nullptr)
{
    QProcess process;
    process.setWorkingDirectory(QFINDTESTDATA("data"));
    process.start(QStringLiteral("sqlite3"), { QStringLiteral("-batch"), QStringLiteral("-bail"), dbPath });
    process.write(script);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    const QByteArray errors = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || !errors.isEmpty()) {
        qWarning("sqlite3 failed: %s", errors.constData());
        return false;
    }
    if (lines)
        *lines
            = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return true;
}

// Rows as SQL literals ('text', NULL), one line per row, columns separated by commas.
QStringList rows(const QString &dbPath, const QString &select)
{
    QStringList lines;
    if (!shell(dbPath, ".mode quote\n" + select.toUtf8() + ";\n", &lines))
        return { QStringLiteral("<sqlite3 failed>") };
    return lines;
}

QStringList dump(const QString &dbPath)
{
    QStringList lines;
    if (!shell(dbPath, ".dump\n", &lines))
        return { QStringLiteral("<sqlite3 failed>") };
    return lines;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

QStringList fileNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

const QString defaultConnection = QLatin1String(QSqlDatabase::defaultConnection);

} // namespace

class TestDevice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyPathIsRefused();
    void existingDatabaseConnects();
    void unopenablePath_data();
    void unopenablePath();
    void nonDatabaseFileIsLeftAlone();
    void closeForgetsConnection();

    void timestamp_data();
    void timestamp();
    void contentId_data();
    void contentId();

    void backupIsConsistentCopy();
    void backupTakesInWriteAheadLog();
    void backupKeepsNewestFive();
    void backupsWithinOneSecondDoNotOverwrite();
    void backupFolderCannotBeMade();

private:
    QString makeDatabase(const QString &path, const QString &schema);

    QSharedPointer<CaptureDestination> capture;
    QScopedPointer<QTemporaryDir> dir;
};

void TestDevice::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty(),
             "the sqlite3 shell is missing; scripts/setup installs it");
}

void TestDevice::init()
{
    capture = CaptureDestination::install();
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Qt warns when a connection is replaced or removed while still in use: the reader
    // could then not be ejected.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("still in use|duplicate connection name")));
}

QString TestDevice::makeDatabase(const QString &path, const QString &schema)
{
    const QString dbPath = dir->filePath(path);
    if (!QDir().mkpath(QFileInfo(dbPath).path()) || !shell(dbPath, ".read " + schema.toUtf8() + "\n"))
        return QString();
    return dbPath;
}

void TestDevice::emptyPathIsRefused()
{
    DeviceDatabase database;
    QVERIFY(!database.CreateConnection(QString()));
    QCOMPARE(capture->messages(), QStringList { QStringLiteral("Sqlite path not valid -  \"\" ") });
    QVERIFY(!QSqlDatabase::contains(defaultConnection));
}

void TestDevice::existingDatabaseConnects()
{
    const QString dbPath = makeDatabase(QStringLiteral("reader/.kobo/KoboReader.sqlite"),
                                        QStringLiteral("device-current.sql"));
    QVERIFY(!dbPath.isEmpty());
    DeviceDatabase database;
    QVERIFY(database.CreateConnection(dbPath));
    QCOMPARE(capture->messages(), QStringList { "Create Connection to -  \"" + dbPath + "\" " });
    QVERIFY(QSqlDatabase::database(defaultConnection, false).isOpen());
}

void TestDevice::unopenablePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << QStringLiteral("KoboReader.sqlite");
    QTest::newRow("missing folder") << QStringLiteral("none/KoboReader.sqlite");
    QTest::newRow("a folder") << QStringLiteral(".");
}

void TestDevice::unopenablePath()
{
    QFETCH(QString, path);
    const QString dbPath = dir->filePath(path);
    const QStringList before = fileNames(dir->path());
    DeviceDatabase database;
    QVERIFY(!database.CreateConnection(dbPath));
    QCOMPARE(capture->messages(Logging::Info), QStringList { "Create Connection to -  \"" + dbPath + "\" " });
    QCOMPARE(capture->messages(Logging::Error), QStringList { QStringLiteral("Cannot open database ") });
    // A wrong path must not leave an empty database behind.
    QCOMPARE(fileNames(dir->path()), before);
}

void TestDevice::nonDatabaseFileIsLeftAlone()
{
    const QString dbPath = dir->filePath(QStringLiteral("KoboReader.sqlite"));
    const QByteArray text("not a database, but a file the user picked by mistake\n");
    QVERIFY(writeFile(dbPath, text));
    DeviceDatabase database;
    // SQLite reads the file only at the first statement, so the connection opens.
    QVERIFY(database.CreateConnection(dbPath));
    QVERIFY(!database.BackUp(dir->filePath(QStringLiteral("backups")), nullptr));
    QCOMPARE(fileNames(dir->filePath(QStringLiteral("backups"))), QStringList());
    database.Close();
    QCOMPARE(readFile(dbPath), text);
}

void TestDevice::closeForgetsConnection()
{
    const QString dbPath
        = makeDatabase(QStringLiteral("KoboReader.sqlite"), QStringLiteral("shelves-current.sql"));
    QVERIFY(!dbPath.isEmpty());
    {
        DeviceDatabase database;
        QVERIFY(database.CreateConnection(dbPath));
        database.Close();
        QVERIFY(!QSqlDatabase::contains(defaultConnection));
        QVERIFY(database.CreateConnection(dbPath));
        QVERIFY(QSqlDatabase::contains(defaultConnection));
    }
    QVERIFY(!QSqlDatabase::contains(defaultConnection));
}

void TestDevice::timestamp_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("timestamp");
    const QTimeZone utc = QTimeZone::utc();
    QTest::newRow("1 January goes back into the old year")
        << QDateTime(QDate(2025, 1, 1), QTime(10, 0, 0), utc) << "2024-12-31T10:00:00Z";
    QTest::newRow("1 March of a leap year")
        << QDateTime(QDate(2024, 3, 1), QTime(8, 5, 9), utc) << "2024-02-29T08:05:09Z";
    QTest::newRow("1 March of a common year")
        << QDateTime(QDate(2025, 3, 1), QTime(23, 59, 59), utc) << "2025-02-28T23:59:59Z";
    QTest::newRow("5 December") << QDateTime(QDate(2025, 12, 5), QTime(14, 30, 0), utc)
                                << "2025-12-04T14:30:00Z";
    QTest::newRow("15 March, month zero-padded")
        << QDateTime(QDate(2025, 3, 15), QTime(1, 2, 3), utc) << "2025-03-14T01:02:03Z";
    // A local time two hours ahead of UTC, just after midnight: the UTC date is a day earlier.
    QTest::newRow("local time is written as UTC")
        << QDateTime(QDate(2025, 3, 15), QTime(0, 30, 0), QTimeZone(2 * 3600)) << "2025-03-13T22:30:00Z";
}

void TestDevice::timestamp()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, timestamp);
    QCOMPARE(DeviceDatabase::Timestamp(now), timestamp);
}

void TestDevice::contentId_data()
{
    // Paths are relative to a temporary folder holding reader/.kobo, reader/Books and
    // elsewhere/, plus a link to the reader; the source folder is always somewhere/Lib.
    QTest::addColumn<QString>("dbFile");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("contentId");
    const QString reader = QStringLiteral("reader/.kobo/KoboReader.sqlite");
    QTest::newRow("destination at the storage root") << reader << "reader"
                                                     << "A/B.epub"
                                                     << "file:///mnt/onboard/A/B.epub";
    QTest::newRow("destination in a subfolder") << reader << "reader/Books"
                                                << "A/B.epub"
                                                << "file:///mnt/onboard/Books/A/B.epub";
    QTest::newRow("destination named like the source folder: both rules agree")
        << reader << "reader/Lib"
        << "A/B.epub"
        << "file:///mnt/onboard/Lib/A/B.epub";
    QTest::newRow("destination written with ..") << reader << "reader/Books/../Lib"
                                                 << "B.epub"
                                                 << "file:///mnt/onboard/Lib/B.epub";
    QTest::newRow("destination reached through a link") << reader << "link/Books"
                                                        << "A/B.epub"
                                                        << "file:///mnt/onboard/Books/A/B.epub";
    QTest::newRow("destination outside the reader") << reader << "elsewhere"
                                                    << "A/B.epub"
                                                    << "file:///mnt/onboard/Lib/A/B.epub";
    QTest::newRow("destination beside the reader with a longer name") << reader << "reader2/Books"
                                                                      << "A/B.epub"
                                                                      << "file:///mnt/onboard/Lib/A/B.epub";
    QTest::newRow("no destination") << reader << ""
                                    << "A/B.epub"
                                    << "file:///mnt/onboard/Lib/A/B.epub";
    QTest::newRow("database outside any .kobo folder") << "reader/KoboReader.sqlite"
                                                       << "reader/Books"
                                                       << "A/B.epub"
                                                       << "file:///mnt/onboard/Lib/A/B.epub";
    QTest::newRow("decomposed names become composed")
        << reader << "reader/Books" << QStringLiteral("E\u0301mile/E\u0301te\u0301.epub")
        << QStringLiteral("file:///mnt/onboard/Books/\u00c9mile/\u00c9t\u00e9.epub");
    QTest::newRow("quotes and per-cent signs stay") << reader << "reader/Books"
                                                    << "O'Brien/100%1 it's.epub"
                                                    << "file:///mnt/onboard/Books/O'Brien/100%1 it's.epub";
}

void TestDevice::contentId()
{
    QFETCH(QString, dbFile);
    QFETCH(QString, destination);
    QFETCH(QString, relativePath);
    QFETCH(QString, contentId);
    for (const char *folder :
         { "reader/.kobo", "reader/Books", "reader/Lib", "reader2/Books", "elsewhere", "Lib" })
        QVERIFY(QDir(dir->path()).mkpath(QLatin1String(folder)));
    QVERIFY(QFile::link(dir->filePath(QStringLiteral("reader")), dir->filePath(QStringLiteral("link"))));
    const QString destDirPath = destination.isEmpty() ? QString() : dir->filePath(destination);
    QCOMPARE(DeviceDatabase::ContentId(dir->filePath(dbFile), destDirPath,
                                       dir->filePath(QStringLiteral("Lib")), relativePath),
             contentId);
}

void TestDevice::backupIsConsistentCopy()
{
    const QString dbPath = makeDatabase(QStringLiteral("reader/.kobo/KoboReader.sqlite"),
                                        QStringLiteral("device-current.sql"));
    QVERIFY(!dbPath.isEmpty());
    const QString folder = dir->filePath(QStringLiteral("Log/backups"));
    QString backupPath;
    {
        DeviceDatabase database;
        QVERIFY(database.CreateConnection(dbPath));
        QVERIFY(database.BackUp(folder, &backupPath));
    }
    QCOMPARE(QFileInfo(backupPath).path(), folder);
    QVERIFY2(QRegularExpression(QStringLiteral("^KoboReader-\\d{8}-\\d{6}\\.sqlite$"))
                 .match(QFileInfo(backupPath).fileName())
                 .hasMatch(),
             qPrintable(backupPath));
    QCOMPARE(capture->messages(Logging::Info).last(), "Database backed up to -  \"" + backupPath + "\" ");
    QCOMPARE(rows(backupPath, QStringLiteral("PRAGMA integrity_check")),
             QStringList { QStringLiteral("'ok'") });
    QCOMPARE(dump(backupPath), dump(dbPath));
}

void TestDevice::backupTakesInWriteAheadLog()
{
    const QString dbPath
        = makeDatabase(QStringLiteral("KoboReader.sqlite"), QStringLiteral("device-current.sql"));
    QVERIFY(!dbPath.isEmpty());
    QVERIFY(shell(dbPath, "PRAGMA journal_mode=WAL;\n"));
    const QString writerName = QStringLiteral("writer");
    {
        // While this connection stays open, its row lives only in the write-ahead log.
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), writerName);
        writer.setDatabaseName(dbPath);
        QVERIFY(writer.open());
        QSqlQuery insert(writer);
        QVERIFY(insert.exec(QStringLiteral("INSERT INTO DbVersion VALUES (175)")));
        const QString mainFileOnly = dir->filePath(QStringLiteral("copy.sqlite"));
        QVERIFY(QFile::copy(dbPath, mainFileOnly));
        QCOMPARE(rows(mainFileOnly, QStringLiteral("SELECT * FROM DbVersion")),
                 QStringList { QStringLiteral("174") });

        QString backupPath;
        DeviceDatabase database;
        QVERIFY(database.CreateConnection(dbPath));
        QVERIFY(database.BackUp(dir->filePath(QStringLiteral("backups")), &backupPath));
        database.Close();
        QCOMPARE(rows(backupPath, QStringLiteral("SELECT * FROM DbVersion ORDER BY version")),
                 (QStringList { QStringLiteral("174"), QStringLiteral("175") }));
        QCOMPARE(dump(backupPath), dump(dbPath));
    }
    QSqlDatabase::removeDatabase(writerName);
    QCOMPARE(rows(dbPath, QStringLiteral("PRAGMA journal_mode")), QStringList { QStringLiteral("'wal'") });
}

void TestDevice::backupKeepsNewestFive()
{
    const QString dbPath
        = makeDatabase(QStringLiteral("KoboReader.sqlite"), QStringLiteral("shelves-older.sql"));
    QVERIFY(!dbPath.isEmpty());
    const QString folder = dir->filePath(QStringLiteral("backups"));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList older;
    for (int day = 6; day >= 1; --day) {
        const QDateTime made = now.addDays(-day);
        const QString name = made.toString(QStringLiteral("'KoboReader-'yyyyMMdd-HHmmss'.sqlite'"));
        QVERIFY(writeFile(QDir(folder).filePath(name), "an earlier backup"));
        QVERIFY(setModified(QDir(folder).filePath(name), made));
        older.append(name);
    }
    // Files that are not backups are not counted and not removed.
    for (const char *name : { "KoboReader.sqlite", "notes.txt" })
        QVERIFY(writeFile(QDir(folder).filePath(QLatin1String(name)), "the user's"));

    QString backupPath;
    DeviceDatabase database;
    QVERIFY(database.CreateConnection(dbPath));
    QVERIFY(database.BackUp(folder, &backupPath));

    QStringList expected = older.mid(2);
    expected << QFileInfo(backupPath).fileName() << QStringLiteral("KoboReader.sqlite")
             << QStringLiteral("notes.txt");
    expected.sort();
    QCOMPARE(fileNames(folder), expected);
}

void TestDevice::backupsWithinOneSecondDoNotOverwrite()
{
    const QString dbPath
        = makeDatabase(QStringLiteral("KoboReader.sqlite"), QStringLiteral("device-current.sql"));
    QVERIFY(!dbPath.isEmpty());
    const QString folder = dir->filePath(QStringLiteral("backups"));
    // Files already named after this second and the next two stand for backups made
    // just before, whichever second the backups below fall into.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int second = 0; second < 3; ++second) {
        taken.append(QDir(folder).filePath(
            now.addSecs(second).toString(QStringLiteral("'KoboReader-'yyyyMMdd-HHmmss'.sqlite'"))));
        QVERIFY(writeFile(taken.last(), "made just before"));
    }

    DeviceDatabase database;
    QVERIFY(database.CreateConnection(dbPath));
    QString first;
    QString second;
    QVERIFY(database.BackUp(folder, &first));
    QVERIFY(database.BackUp(folder, &second));

    QVERIFY(first != second);
    QVERIFY(!taken.contains(first));
    QVERIFY(!taken.contains(second));
    for (const QString &path : taken)
        QCOMPARE(readFile(path), QByteArray("made just before"));
    QCOMPARE(dump(first), dump(dbPath));
    QCOMPARE(dump(second), dump(dbPath));
}

void TestDevice::backupFolderCannotBeMade()
{
    const QString dbPath
        = makeDatabase(QStringLiteral("KoboReader.sqlite"), QStringLiteral("shelves-current.sql"));
    QVERIFY(!dbPath.isEmpty());
    const QString blocker = dir->filePath(QStringLiteral("Log"));
    QVERIFY(writeFile(blocker, "a file where the folder should be"));
    const QString folder = blocker + QStringLiteral("/backups");

    DeviceDatabase database;
    QVERIFY(database.CreateConnection(dbPath));
    capture->clear();
    QString backupPath;
    QVERIFY(!database.BackUp(folder, &backupPath));
    QCOMPARE(backupPath, QString());
    QCOMPARE(capture->messages(), QStringList { "Cannot create backup folder -  \"" + folder + "\" " });
}

QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
