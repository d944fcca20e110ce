/*
 * Runs the reader-database code against real SQLite files that the sqlite3 shell builds from
 * schema scripts. It covers opening connections, adding books to author shelves, transactions,
 * deriving content ids, backups, name rules for the reader's file system, copying books, and the
 * transfer plan. init() gives each test a fresh log capture and temporary folder. openDatabase()
 * fills the shared device and devicePath that most tests use, and cleanup() drops that connection
 * before the next test. Expected rows are built the way the shell prints them, with this run's
 * shelf timestamps masked as <ts>, so comparisons do not depend on the clock.
 */
#include "device/devicedatabase.h"

#include "device/bookcopier.h"
#include "device/databasebackup.h"
#include "device/transferplan.h"

#include "book/book.h"

#include "capturedestination.h"
#include "epubbuilder.h"
#include "sqliteshell.h"
#include "testfiles.h"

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

// One row as the shell quotes it: the texts, then as many NULLs (the columns that
// current readers have beyond the nine values written).
QString row(const QStringList &texts, int nulls = 0)
{
    // Values are joined with a bare comma, in column order, so the result matches one line of the
    // shell's output character for character.
    QStringList values;
    for (const QString &text : texts)
        values.append(SqliteShell::quote(text));
    // With nulls = 2 a Shelf row gets nine values followed by NULL,NULL, as the eleven-column
    // schema prints it.
    for (int i = 0; i < nulls; ++i)
        values.append(QStringLiteral("NULL"));
    return values.join(QLatin1Char(','));
}

// The rows a book writes, with <ts> for the shelf's timestamp.
QString shelfRow(const QString &author, int nulls)
{
    // The Shelf columns are CreationDate, Id, InternalName, LastModified, Name, Type and three
    // flags. The author fills Id, InternalName and Name, Type stays empty, and the flags read not
    // deleted, visible, not synced.
    return row({QStringLiteral("<ts>"), author, author, QStringLiteral("<ts>"), author, QString(),
                QStringLiteral("false"), QStringLiteral("true"), QStringLiteral("false")},
               nulls);
}

// Order is ShelfName, ContentId, DateModified, _IsDeleted, _IsSynced. No trailing NULLs are added,
// because the ShelfContent rows these tests expect have exactly five values.
QString contentRow(const QString &author, const QString &contentId)
{
    return row({author, contentId, QStringLiteral("<ts>"), QStringLiteral("false"), QStringLiteral("false")});
}

// The file must be open before its time can be set. The result is false when either the open or
// the time change fails, and the file closes when the QFile goes out of scope.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// Only files are listed, sorted by name, so results can be compared with sorted lists. A folder
// that does not exist gives an empty list, which some checks rely on.
QStringList fileNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Qt's default connection name. The tests check it with QSqlDatabase::contains to see whether a
// DeviceDatabase still holds a connection.
const QString defaultConnection = QLatin1String(QSqlDatabase::defaultConnection);

} // namespace

// One test slot per behaviour. Each slot runs between init() and cleanup(), in a temporary folder
// of its own, and fails on Qt warnings about connections still in use.
class TestDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyPathIsRefused();
    void existingDatabaseConnects();
    void unopenablePath_data();
    void unopenablePath();
    void nonDatabaseFileIsLeftAlone();
    void closeForgetsConnection();

    void firstBookOfAuthor_data();
    void firstBookOfAuthor();
    void secondBookOfAuthor();
    void sameBookTwice();
    void missingTables_data();
    void missingTables();
    void valuesAreStoredExactly_data();
    void valuesAreStoredExactly();
    void failedInsertFailsTheBook_data();
    void failedInsertFailsTheBook();
    void twoRunsOneAfterTheOther();
    void realBooks();

    void runIsCommittedTogether();
    void uncommittedRunLeavesDatabaseAsItWas();
    void runChangesNothingButShelfRows_data();
    void runChangesNothingButShelfRows();

    void timestamp_data();
    void timestamp();
    void contentId_data();
    void contentId();

    void backupIsConsistentCopy();
    void backupTakesInWriteAheadLog();
    void backupKeepsNewestFive();
    void backupsWithinOneSecondDoNotOverwrite();
    void backupFolderCannotBeMade();
    void backupsArePerReader();

    void readerNames_data();
    void readerNames();
    void copyKeepsTimeAndNeverOverwrites();
    void deletedShelfIsRevived();
    void databaseHeldByAnotherProgram();
    void planMatchesRun();
    void hiddenShelfIsSomethingToWrite();

private:
    QString makeDatabase(const QString &path, const QByteArray &script);
    bool openDatabase(const QByteArray &script = ".read shelves-current.sql\n",
                      const QString &path = QStringLiteral("KoboReader.sqlite"));
    QSharedPointer<Book> makeBook(const QString &relativePath = QStringLiteral("Ann/First.epub"),
                                  const QString &author = QStringLiteral("Ann Author"));
    QStringList shelfRows(const QString &dbPath, const QString &table) const;
    QStringList withRunTimestamps(const QStringList &lines) const;

    // Receives the program's log messages from init() onwards; tests compare them as a whole or by
    // level.
    QSharedPointer<CaptureDestination> capture;
    // Taken in UTC before the test writes anything. It is the lower bound for the timestamps
    // withRunTimestamps() masks.
    QDateTime startedAt;
    // Replaced in every init(), which deletes the previous test's folder and everything the shell
    // or the code wrote there.
    QScopedPointer<QTemporaryDir> dir;
    // The database most tests work on, and its path: see openDatabase().
    QScopedPointer<DeviceDatabase> device;
    QString devicePath;
};

void TestDevice::initTestCase()
{
    // Checked once for the whole run, because makeDatabase(), the dumps and the row queries all go
    // through this shell. Without it every test would fail for reasons that are hard to read.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty(),
             "the sqlite3 shell is missing; scripts/setup installs it");
}

void TestDevice::init()
{
    // Installed first so that any message logged during the test, including those from opening the
    // database, is captured.
    capture = CaptureDestination::install();
    // Resetting deletes the last test's folder. The database connection was already dropped in
    // cleanup(), so no open file is removed.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Taken after the folder exists but before any shelf row is written, so every timestamp the
    // test writes falls at or after this moment.
    startedAt = QDateTime::currentDateTimeUtc();
    // Qt warns when a connection is replaced or removed while still in use: the reader
    // could then not be ejected.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("still in use|duplicate connection name")));
}

void TestDevice::cleanup()
{
    // Destroying the DeviceDatabase removes the default connection (closeForgetsConnection checks
    // this). The next test then starts with no connection of that name, and the file is released
    // before its folder is deleted.
    device.reset();
}

// A database made by the shell from a script run in the folder of the reader schemas.
QString TestDevice::makeDatabase(const QString &path, const QByteArray &script)
{
    // dir->filePath keeps the database inside the test's temporary folder.
    const QString dbPath = dir->filePath(path);
    // mkpath first, so nested paths such as reader/.kobo/KoboReader.sqlite can be created. An
    // empty string reports either failure, and callers test for it with isEmpty().
    if (!QDir().mkpath(QFileInfo(dbPath).path()) || !SqliteShell::run(dbPath, script))
        return QString();
    return dbPath;
}

// The database made as makeDatabase() makes it, in device with the connection to it open;
// false when either failed.
bool TestDevice::openDatabase(const QByteArray &script, const QString &path)
{
    // devicePath is set even when making the database fails; it is then empty.
    devicePath = makeDatabase(path, script);
    // The old DeviceDatabase, and with it its connection, is replaced on every call.
    device.reset(new DeviceDatabase);
    // CreateConnection is not tried on an empty path, thanks to the short-circuit, so a failed
    // script produces no extra log lines.
    return !devicePath.isEmpty() && device->CreateConnection(devicePath);
}

// A real EPUB file below the folder Lib, read as the transfer reads it.
QSharedPointer<Book> TestDevice::makeBook(const QString &relativePath, const QString &author)
{
    // Every book lives under Lib in the temporary folder. relativePath is both where the file is
    // written and what Initialize receives, which is how the content ids end in that same path.
    const QString root = dir->filePath(QStringLiteral("Lib"));
    auto book = QSharedPointer<Book>::create();
    // Only the author and the path vary between books; the title is the same for all of them.
    if (!EpubBuilder::writeBook(root + QLatin1Char('/') + relativePath, QStringLiteral("A Title"), author)
        || book->Initialize(relativePath, root) != Book::StatusOk)
        return nullptr;
    return book;
}

// The table's rows in the order written, with <ts> for the timestamps this test wrote.
QStringList TestDevice::shelfRows(const QString &dbPath, const QString &table) const
{
    // ORDER BY rowid gives insertion order, so expected lists are written in the order the rows
    // were added. The table name goes into the statement as text, and callers pass only fixed
    // names.
    return withRunTimestamps(
        SqliteShell::rows(dbPath, QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table)));
}

// Every timestamp this test wrote becomes <ts>.
QStringList TestDevice::withRunTimestamps(const QStringList &lines) const
{
    // Both bounds are run through the same shelfTimestamp() the code uses for writing, so they
    // share the stored form of any timestamp written between the start of the test and now.
    return SqliteShell::maskTimestamps(lines, DeviceDatabase::shelfTimestamp(startedAt),
                                       DeviceDatabase::shelfTimestamp(QDateTime::currentDateTimeUtc()));
}

void TestDevice::emptyPathIsRefused()
{
    // A DeviceDatabase on the stack, so whatever it opens is released at the end of this function.
    DeviceDatabase database;
    QVERIFY(!database.CreateConnection(QString()));
    // Messages are compared whole, quoted path and spacing included, so a change to the log
    // wording fails these tests.
    QCOMPARE(capture->messages(), QStringList{QStringLiteral("Sqlite path not valid -  \"\" ")});
    // The path is refused before any connection is added under the default name.
    QVERIFY(!QSqlDatabase::contains(defaultConnection));
}

void TestDevice::existingDatabaseConnects()
{
    // A nested .kobo path and the device-current.sql script rather than the shelves-only schemas.
    QVERIFY(openDatabase(".read device-current.sql\n", QStringLiteral("reader/.kobo/KoboReader.sqlite")));
    QCOMPARE(capture->messages(), QStringList{"Create Connection to -  \"" + devicePath + "\" "});
    // false tells Qt not to open the connection itself, so isOpen() reports only what
    // CreateConnection left behind.
    QVERIFY(QSqlDatabase::database(defaultConnection, false).isOpen());
}

void TestDevice::unopenablePath_data()
{
    // Three paths SQLite cannot open: a missing file in an existing folder, a file in a missing
    // folder, and the temporary folder itself.
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << QStringLiteral("KoboReader.sqlite");
    QTest::newRow("missing folder") << QStringLiteral("none/KoboReader.sqlite");
    QTest::newRow("a folder") << QStringLiteral(".");
}

void TestDevice::unopenablePath()
{
    QFETCH(QString, path);
    // Resolved inside the temporary folder, so "." names that folder.
    const QString dbPath = dir->filePath(path);
    // The listing taken before the attempt lets the test prove that nothing was created.
    const QStringList before = fileNames(dir->path());
    DeviceDatabase database;
    QVERIFY(!database.CreateConnection(dbPath));
    // The connection attempt is logged at Info level even though it fails; the failure itself is
    // logged separately at Error level.
    QCOMPARE(capture->messages(Logging::Info), QStringList{"Create Connection to -  \"" + dbPath + "\" "});
    QCOMPARE(capture->messages(Logging::Error), QStringList{QStringLiteral("Cannot open database ")});
    // A wrong path must not leave an empty database behind.
    QCOMPARE(fileNames(dir->path()), before);
}

void TestDevice::nonDatabaseFileIsLeftAlone()
{
    // A plain text file under the database's usual name.
    const QString dbPath = dir->filePath(QStringLiteral("KoboReader.sqlite"));
    const QByteArray text("not a database, but a file the user picked by mistake\n");
    QVERIFY(TestFiles::write(dbPath, text));
    DeviceDatabase database;
    // SQLite reads the file only at the first statement, so the connection opens.
    QVERIFY(database.CreateConnection(dbPath));
    const QSharedPointer<Book> book = makeBook();
    QVERIFY(book);
    // The shelf check and then the content check both fail on the non-database file, giving the
    // two error lines below.
    QVERIFY(!database.AddBookToShelf(book));
    QCOMPARE(capture->messages(Logging::Error),
             (QStringList{QStringLiteral("error select from 'Shelf' table "),
                          QStringLiteral("error select from 'ShelfContent' table ")}));
    // The backup fails as well. The folder listing is empty whether or not the backup folder was
    // created.
    QVERIFY(!database.backUp(dir->filePath(QStringLiteral("backups")), nullptr));
    QCOMPARE(fileNames(dir->filePath(QStringLiteral("backups"))), QStringList());
    // Closed before the file is read back, so the comparison sees the file as it is on disk.
    database.close();
    // Byte-for-byte equality shows that no step above rewrote or extended the file.
    QCOMPARE(TestFiles::read(dbPath), text);
}

void TestDevice::closeForgetsConnection()
{
    // Built without openDatabase(), so the shared device does not hold the default connection
    // while this test counts connections.
    const QString dbPath = makeDatabase(QStringLiteral("KoboReader.sqlite"), ".read shelves-current.sql\n");
    QVERIFY(!dbPath.isEmpty());
    {
        DeviceDatabase database;
        QVERIFY(database.CreateConnection(dbPath));
        // close() removes the connection name, not only the open state.
        database.close();
        QVERIFY(!QSqlDatabase::contains(defaultConnection));
        // The same object can connect again after close().
        QVERIFY(database.CreateConnection(dbPath));
        QVERIFY(QSqlDatabase::contains(defaultConnection));
    }
    // Destruction of a connected object removes the connection too.
    QVERIFY(!QSqlDatabase::contains(defaultConnection));
}

void TestDevice::firstBookOfAuthor_data()
{
    // The schema script to run and the number of trailing NULLs each Shelf row prints with it.
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<int>("extraColumns");
    // The older schema has no columns beyond the nine that get written, so its rows get no NULLs.
    QTest::newRow("older reader, nine columns in Shelf") << QByteArray(".read shelves-older.sql\n") << 0;
    QTest::newRow("current reader, eleven columns in Shelf")
        << QByteArray(".read shelves-current.sql\n") << 2;
}

void TestDevice::firstBookOfAuthor()
{
    QFETCH(QByteArray, schema);
    QFETCH(int, extraColumns);
    // The .kobo placement lets the destination folder reader/Books be recognised as part of the
    // reader.
    QVERIFY(openDatabase(schema, QStringLiteral("reader/.kobo/KoboReader.sqlite")));
    const QSharedPointer<Book> book
        = makeBook(QStringLiteral("Ann Author/First.epub"), QStringLiteral("Ann Author"));
    QVERIFY(book);

    // With a destination inside the reader, the content id uses the path under the reader's
    // storage root, giving Books/Ann Author/First.epub below.
    device->setDestination(dir->filePath(QStringLiteral("reader/Books")));
    QVERIFY(device->AddBookToShelf(book));

    // One Shelf row and one ShelfContent row, both in the given schema's column layout.
    QCOMPARE(shelfRows(devicePath, QStringLiteral("Shelf")),
             QStringList{shelfRow(QStringLiteral("Ann Author"), extraColumns)});
    QCOMPARE(shelfRows(devicePath, QStringLiteral("ShelfContent")),
             QStringList{contentRow(QStringLiteral("Ann Author"),
                                    QStringLiteral("file:///mnt/onboard/Books/Ann Author/First.epub"))});
    // No errors logged on this path, so a successful add is silent at Error level.
    QCOMPARE(capture->messages(Logging::Error), QStringList());
}

void TestDevice::secondBookOfAuthor()
{
    // No destination is set here, so the content ids fall back to Lib plus the relative path.
    QVERIFY(openDatabase());
    const QSharedPointer<Book> first = makeBook();
    const QSharedPointer<Book> second
        = makeBook(QStringLiteral("Ann/Second.epub"), QStringLiteral("Ann Author"));
    QVERIFY(first && second);

    QVERIFY(device->AddBookToShelf(first));
    QVERIFY(device->AddBookToShelf(second));

    // Two books by one author share a single shelf row; only the content rows grow.
    QCOMPARE(shelfRows(devicePath, QStringLiteral("Shelf")),
             QStringList{shelfRow(QStringLiteral("Ann Author"), 2)});
    QCOMPARE(shelfRows(devicePath, QStringLiteral("ShelfContent")),
             (QStringList{contentRow(QStringLiteral("Ann Author"),
                                     QStringLiteral("file:///mnt/onboard/Lib/Ann/First.epub")),
                          contentRow(QStringLiteral("Ann Author"),
                                     QStringLiteral("file:///mnt/onboard/Lib/Ann/Second.epub"))}));
}

// A full dump taken before the second add detects any change at all, including a rewritten
// timestamp.
void TestDevice::sameBookTwice()
{
    QVERIFY(openDatabase(".read shelves-older.sql\n"));
    const QSharedPointer<Book> book = makeBook();
    QVERIFY(book);

    QVERIFY(device->AddBookToShelf(book));
    const QStringList before = SqliteShell::dump(devicePath);
    QVERIFY(device->AddBookToShelf(book));
    QCOMPARE(SqliteShell::dump(devicePath), before);
    QCOMPARE(capture->messages(Logging::Error), QStringList());
}

void TestDevice::missingTables_data()
{
    // Both tables in the nine-column layout, so each data row can leave one of them out.
    const QByteArray shelf("CREATE TABLE Shelf (CreationDate, Id, InternalName, LastModified, Name, Type,"
                           " _IsDeleted, _IsVisible, _IsSynced);\n");
    const QByteArray content("CREATE TABLE ShelfContent (ShelfName, ContentId, DateModified, _IsDeleted,"
                             " _IsSynced);\n");
    const QString shelfError = QStringLiteral("error select from 'Shelf' table ");
    const QString contentError = QStringLiteral("error select from 'ShelfContent' table ");
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<QStringList>("errors");
    // The content check runs even when the shelf check failed: both lines appear.
    QTest::newRow("no Shelf table") << content << QStringList{shelfError};
    QTest::newRow("no ShelfContent table") << shelf << QStringList{contentError};
    QTest::newRow("neither table") << QByteArray("CREATE TABLE Other (x);\n")
                                   << QStringList{shelfError, contentError};
}

void TestDevice::missingTables()
{
    // Each row gives the schema text and the exact error lines it should produce.
    QFETCH(QByteArray, schema);
    QFETCH(QStringList, errors);
    QVERIFY(openDatabase(schema));
    const QSharedPointer<Book> book = makeBook();
    QVERIFY(book);
    // Dumped before the add, to show that a failed check writes nothing.
    const QStringList before = SqliteShell::dump(devicePath);

    QVERIFY(!device->AddBookToShelf(book));
    QCOMPARE(capture->messages(Logging::Error), errors);
    // Closed before the dump, so the shell reads the file with this connection released.
    device->close();
    QCOMPARE(SqliteShell::dump(devicePath), before);
}

void TestDevice::valuesAreStoredExactly_data()
{
    // readerPath is the expected ContentId under Lib. It differs from relativePath only where the
    // reader's file system needs a replacement character.
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("readerPath");
    // Apostrophes would end an SQL text literal that was pasted in; stored unchanged, they show
    // the values are bound as data.
    QTest::newRow("apostrophe in the author") << "Flann O'Brien"
                                              << "Flann/At Swim.epub"
                                              << "Flann/At Swim.epub";
    QTest::newRow("apostrophe in the file name") << "Ann Author"
                                                 << "Ann/It's Here.epub"
                                                 << "Ann/It's Here.epub";
    // Texts such as %1 and %2 would be replaced if passed through QString::arg. Stored as they
    // are, they show no such substitution takes place.
    QTest::newRow("per-cent signs before numbers") << "100%1 %2 Author"
                                                   << "Per/50%9 off %1.epub"
                                                   << "Per/50%9 off %1.epub";
    // The reader's file system refuses a backslash in a name: the book gets "_" there.
    QTest::newRow("backslashes and double quotes") << "Back\\slash \"Quoted\""
                                                   << "Back/a\\b.epub"
                                                   << "Back/a_b.epub";
    // Latin, Cyrillic and Japanese characters, which must survive the round trip through SQLite
    // unchanged.
    QTest::newRow("non-ASCII text")
        << QStringLiteral("\u00c9mile Zola, \u041b\u0435\u0432 \u0422\u043e\u043b\u0441\u0442\u043e\u0439")
        << QStringLiteral("\u00c9mile/\u0412\u043e\u0439\u043d\u0430 \u65e5\u672c.epub")
        << QStringLiteral("\u00c9mile/\u0412\u043e\u0439\u043d\u0430 \u65e5\u672c.epub");
    // A book without an author goes to a shelf whose id and name are empty texts.
    QTest::newRow("no author") << QString() << "Nobody/Anonymous.epub"
                               << "Nobody/Anonymous.epub";
}

// One test body for every row: the author and the path must come back exactly as given, in both
// the Shelf and the ShelfContent rows.
void TestDevice::valuesAreStoredExactly()
{
    QFETCH(QString, author);
    QFETCH(QString, relativePath);
    QFETCH(QString, readerPath);
    // The current schema, so shelfRow(author, 2) below adds two NULLs.
    QVERIFY(openDatabase());
    const QSharedPointer<Book> book = makeBook(relativePath, author);
    QVERIFY(book);

    QVERIFY(device->AddBookToShelf(book));
    // The second call finds both rows with the same values, so it adds nothing.
    QVERIFY(device->AddBookToShelf(book));

    // The same author value fills the Id, InternalName and Name columns.
    QCOMPARE(shelfRows(devicePath, QStringLiteral("Shelf")), QStringList{shelfRow(author, 2)});
    QCOMPARE(shelfRows(devicePath, QStringLiteral("ShelfContent")),
             QStringList{contentRow(author, "file:///mnt/onboard/Lib/" + readerPath)});
    QCOMPARE(capture->messages(Logging::Error), QStringList());
}

void TestDevice::failedInsertFailsTheBook_data()
{
    // Names the table whose inserts the trigger below aborts.
    QTest::addColumn<QString>("refusingTable");
    QTest::newRow("Shelf refuses") << "Shelf";
    QTest::newRow("ShelfContent refuses") << "ShelfContent";
}

void TestDevice::failedInsertFailsTheBook()
{
    QFETCH(QString, refusingTable);
    // RAISE(ABORT) makes any INSERT into that table fail with the given message, while reads still
    // succeed.
    const QByteArray trigger = "CREATE TRIGGER refuse BEFORE INSERT ON " + refusingTable.toUtf8()
        + " BEGIN SELECT RAISE(ABORT, 'refused by the reader'); END;\n";
    QVERIFY(openDatabase(".read shelves-current.sql\n" + trigger));
    const QSharedPointer<Book> book = makeBook();
    QVERIFY(book);

    // The code also prints this debug line on failure. ignoreMessage declares it expected, so it
    // does not clutter the test output.
    QTest::ignoreMessage(QtDebugMsg, "Unable to do insert opeation");
    QVERIFY(!device->AddBookToShelf(book));

    const QStringList errors = capture->messages(Logging::Error);
    // Exactly one error: the first failing insert stops the book.
    QCOMPARE(errors.size(), 1);
    // The message starts with the table name and then carries SQLite's own error text, including
    // the trigger's message.
    QVERIFY2(errors.first().startsWith("error insert into '" + refusingTable + "' table -  \""),
             qPrintable(errors.first()));
    QVERIFY2(errors.first().contains(QLatin1String("refused by the reader")), qPrintable(errors.first()));
    // The book's rows are written together or not at all: no shelf is left empty.
    QCOMPARE(shelfRows(devicePath, QStringLiteral("Shelf")), QStringList());
    QCOMPARE(shelfRows(devicePath, QStringLiteral("ShelfContent")), QStringList());
}

void TestDevice::twoRunsOneAfterTheOther()
{
    // Two separate reader databases, one per schema, to show a run does not carry anything over to
    // the next.
    const QString firstPath
        = makeDatabase(QStringLiteral("first/KoboReader.sqlite"), ".read shelves-older.sql\n");
    const QString secondPath
        = makeDatabase(QStringLiteral("second/KoboReader.sqlite"), ".read shelves-current.sql\n");
    QVERIFY(!firstPath.isEmpty() && !secondPath.isEmpty());
    // One Book object is used for both databases.
    const QSharedPointer<Book> book = makeBook();
    QVERIFY(book);

    // Each DeviceDatabase lives for one pass of the loop. Its connection is gone before the next
    // one opens the default name, which would otherwise raise the duplicate-connection warning
    // that init() turns into a failure.
    for (const QString &dbPath : {firstPath, secondPath}) {
        DeviceDatabase database;
        QVERIFY(database.CreateConnection(dbPath));
        QVERIFY(database.AddBookToShelf(book));
    }
    // Nothing is left connected once both objects are destroyed.
    QVERIFY(!QSqlDatabase::contains(defaultConnection));
    // Each database gets rows in its own column layout.
    QCOMPARE(shelfRows(firstPath, QStringLiteral("Shelf")),
             QStringList{shelfRow(QStringLiteral("Ann Author"), 0)});
    QCOMPARE(shelfRows(secondPath, QStringLiteral("Shelf")),
             QStringList{shelfRow(QStringLiteral("Ann Author"), 2)});
}

void TestDevice::realBooks()
{
    // An empty macro means no real books were fetched, so the test is skipped rather than failed.
    if (QStringLiteral(TARNWICK_REAL_EPUB_DIR).isEmpty())
        QSKIP("TARNWICK_REAL_EPUB_DIR is not set; scripts/test fetches the real books");
    const QDir realDir(QStringLiteral(TARNWICK_REAL_EPUB_DIR));
    // Real EPUB files only test the reading and storing, so one current-schema database is enough.
    QVERIFY(openDatabase(".read shelves-current.sql\n", QStringLiteral("reader/.kobo/KoboReader.sqlite")));

    device->setDestination(dir->filePath(QStringLiteral("reader/Books")));
    // Their authors hold an apostrophe, Japanese text or nothing at all.
    QStringList authors;
    QStringList shelves;
    QStringList contents;
    // Sorted by name, so the books are added in the same order the expected lists are built.
    for (const QString &name : realDir.entryList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name)) {
        auto book = QSharedPointer<Book>::create();
        // The file name alone is the relative path, which is why the content id is Books/ plus
        // that name.
        QCOMPARE(book->Initialize(name, realDir.path()), int(Book::StatusOk));
        QVERIFY(device->AddBookToShelf(book));
        const QString author = book->Author();
        // A shelf row is expected only the first time an author is seen; later books by the same
        // author add content rows only.
        if (!authors.contains(author))
            shelves.append(shelfRow(author, 2));
        authors.append(author);
        contents.append(contentRow(author, "file:///mnt/onboard/Books/" + name));
    }
    // Guards against a folder with no EPUB files, which would make both comparisons trivially
    // pass.
    QVERIFY(!contents.isEmpty());
    QCOMPARE(shelfRows(devicePath, QStringLiteral("Shelf")), shelves);
    QCOMPARE(shelfRows(devicePath, QStringLiteral("ShelfContent")), contents);
    QCOMPARE(capture->messages(Logging::Error), QStringList());
}

void TestDevice::runIsCommittedTogether()
{
    // The current schema and no destination, so content ids fall under Lib.
    QVERIFY(openDatabase());
    const QSharedPointer<Book> first = makeBook();
    const QSharedPointer<Book> second
        = makeBook(QStringLiteral("Bob/Second.epub"), QStringLiteral("Bob Author"));
    QVERIFY(first && second);
    // The state before the run, to compare with what outside readers see before the commit.
    const QStringList before = SqliteShell::dump(devicePath);

    QVERIFY(device->beginTransaction());
    QVERIFY(device->AddBookToShelf(first));
    QVERIFY(device->AddBookToShelf(second));
    // The checks see the run's own rows, so meeting a book again writes nothing twice.
    QVERIFY(device->AddBookToShelf(first));
    // Until the commit, anyone else reading the database sees it as it was.
    QCOMPARE(SqliteShell::dump(devicePath), before);
    QVERIFY(device->commit());
    // Closed before checking, so the shell reads the committed file without this connection.
    device->close();

    // One shelf per author, in the order the books were added.
    QCOMPARE(
        shelfRows(devicePath, QStringLiteral("Shelf")),
        (QStringList{shelfRow(QStringLiteral("Ann Author"), 2), shelfRow(QStringLiteral("Bob Author"), 2)}));
    QCOMPARE(shelfRows(devicePath, QStringLiteral("ShelfContent")),
             (QStringList{contentRow(QStringLiteral("Ann Author"),
                                     QStringLiteral("file:///mnt/onboard/Lib/Ann/First.epub")),
                          contentRow(QStringLiteral("Bob Author"),
                                     QStringLiteral("file:///mnt/onboard/Lib/Bob/Second.epub"))}));
}

void TestDevice::uncommittedRunLeavesDatabaseAsItWas()
{
    // The full reader schema, without the shared device, so that the DeviceDatabase can be
    // destroyed inside the block.
    const QString dbPath = makeDatabase(QStringLiteral("KoboReader.sqlite"), ".read device-current.sql\n");
    QVERIFY(!dbPath.isEmpty());
    const QSharedPointer<Book> book = makeBook();
    QVERIFY(book);
    const QStringList before = SqliteShell::dump(dbPath);
    {
        DeviceDatabase database;
        // The block scope lets the DeviceDatabase be destroyed with its transaction still open.
        QVERIFY(database.CreateConnection(dbPath));
        QVERIFY(database.beginTransaction());
        QVERIFY(database.AddBookToShelf(book));
    }
    QCOMPARE(SqliteShell::dump(dbPath), before);
}

void TestDevice::runChangesNothingButShelfRows_data()
{
    // SQLite's two journal modes. In WAL mode, changes first land in a separate log file before
    // reaching the main file.
    QTest::addColumn<QString>("journalMode");
    QTest::newRow("rollback journal") << "delete";
    QTest::newRow("write-ahead log") << "wal";
}

void TestDevice::runChangesNothingButShelfRows()
{
    QFETCH(QString, journalMode);
    // The journal mode is set after the schema is read, so it is part of the file the run starts
    // from.
    const QString dbPath
        = makeDatabase(QStringLiteral("reader/.kobo/KoboReader.sqlite"),
                       ".read device-current.sql\nPRAGMA journal_mode=" + journalMode.toUtf8() + ";\n");
    QVERIFY(!dbPath.isEmpty());
    // Two books by one author and one with an apostrophe, so the expected lines show shared and
    // separate shelves.
    const QList<QSharedPointer<Book>> books{
        makeBook(QStringLiteral("Ann Author/One.epub"), QStringLiteral("Ann Author")),
        makeBook(QStringLiteral("Ann Author/Two.epub"), QStringLiteral("Ann Author")),
        makeBook(QStringLiteral("Flann O'Brien/At Swim.epub"), QStringLiteral("Flann O'Brien")),
    };
    for (const QSharedPointer<Book> &book : books)
        QVERIFY(book);
    // Not masked: nothing in the starting database was written in this run.
    const QStringList before = SqliteShell::dump(dbPath);

    {
        DeviceDatabase database;
        QVERIFY(database.CreateConnection(dbPath));
        database.setDestination(dir->filePath(QStringLiteral("reader/Books")));
        // The backup comes before the transaction, as a real run does it. The check below then
        // also shows the backup changed nothing in the database.
        QVERIFY(database.backUp(dir->filePath(QStringLiteral("Log/backups")), nullptr));
        QVERIFY(database.beginTransaction());
        for (const QSharedPointer<Book> &book : books)
            QVERIFY(database.AddBookToShelf(book));
        QVERIFY(database.commit());
    }

    // Every line of the dump before is still there, in order; what is new is the shelf rows.
    const QStringList after = withRunTimestamps(SqliteShell::dump(dbPath));
    QStringList added;
    int kept = 0;
    // Greedy in-order matching: each line equal to the next unmatched line of before is counted as
    // kept, and every other line is added. For example, before [A,B] and after [A,X,B] give kept 2
    // and added [X].
    for (const QString &line : after) {
        if (kept < before.size() && line == before.at(kept))
            ++kept;
        else
            added.append(line);
    }
    // If any earlier line changed or vanished, kept stays below before.size().
    QCOMPARE(kept, before.size());
    const QString onboard = QStringLiteral("file:///mnt/onboard/Books/");
    // The dump lists a table's rows together, so all Shelf inserts come before all ShelfContent
    // inserts. Within each table the order is the order of insertion.
    QCOMPARE(
        added,
        (QStringList{
            "INSERT INTO Shelf VALUES(" + shelfRow(QStringLiteral("Ann Author"), 2) + ");",
            "INSERT INTO Shelf VALUES(" + shelfRow(QStringLiteral("Flann O'Brien"), 2) + ");",
            "INSERT INTO ShelfContent VALUES("
                + contentRow(QStringLiteral("Ann Author"), onboard + "Ann Author/One.epub") + ");",
            "INSERT INTO ShelfContent VALUES("
                + contentRow(QStringLiteral("Ann Author"), onboard + "Ann Author/Two.epub") + ");",
            "INSERT INTO ShelfContent VALUES("
                + contentRow(QStringLiteral("Flann O'Brien"), onboard + "Flann O'Brien/At Swim.epub") + ");",
        }));
    // The run must leave the journal mode as it found it; the shell prints it quoted.
    QCOMPARE(SqliteShell::rows(dbPath, QStringLiteral("PRAGMA journal_mode")),
             QStringList{SqliteShell::quote(journalMode)});
}

void TestDevice::timestamp_data()
{
    // A time and the text shelfTimestamp() must make from it.
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("timestamp");
    const QTimeZone utc = QTimeZone::utc();
    // The stored text is one day earlier than the given time, in UTC, in ISO form with a Z.
    // 2025-01-01 10:00 UTC becomes 2024-12-31T10:00:00Z.
    QTest::newRow("1 January goes back into the old year")
        << QDateTime(QDate(2025, 1, 1), QTime(10, 0, 0), utc) << "2024-12-31T10:00:00Z";
    // 2024 is a leap year, so the day before 1 March is 29 February.
    QTest::newRow("1 March of a leap year")
        << QDateTime(QDate(2024, 3, 1), QTime(8, 5, 9), utc) << "2024-02-29T08:05:09Z";
    QTest::newRow("1 March of a common year")
        << QDateTime(QDate(2025, 3, 1), QTime(23, 59, 59), utc) << "2025-02-28T23:59:59Z";
    QTest::newRow("5 December") << QDateTime(QDate(2025, 12, 5), QTime(14, 30, 0), utc)
                                << "2025-12-04T14:30:00Z";
    // Month and day keep two digits, and so do hours, minutes and seconds: 01:02:03.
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
    QCOMPARE(DeviceDatabase::shelfTimestamp(now), timestamp);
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
    // With a destination under the folder that holds .kobo, the id is /mnt/onboard/ plus the
    // destination's path below that folder, then the relative path.
    QTest::newRow("destination at the storage root") << reader << "reader"
                                                     << "A/B.epub"
                                                     << "file:///mnt/onboard/A/B.epub";
    // reader/Books gives Books/ between the onboard root and the relative path.
    QTest::newRow("destination in a subfolder") << reader << "reader/Books"
                                                << "A/B.epub"
                                                << "file:///mnt/onboard/Books/A/B.epub";
    QTest::newRow("destination named like the source folder: both rules agree")
        << reader << "reader/Lib"
        << "A/B.epub"
        << "file:///mnt/onboard/Lib/A/B.epub";
    // The .. is resolved first, so the destination counts as reader/Lib and the id uses Lib/.
    QTest::newRow("destination written with ..") << reader << "reader/Books/../Lib"
                                                 << "B.epub"
                                                 << "file:///mnt/onboard/Lib/B.epub";
    // The link leads into reader, so the destination is resolved to reader/Books before it is
    // compared with the reader's folder.
    QTest::newRow("destination reached through a link") << reader << "link/Books"
                                                        << "A/B.epub"
                                                        << "file:///mnt/onboard/Books/A/B.epub";
    // A destination outside the reader falls back to Lib plus the relative path.
    QTest::newRow("destination outside the reader") << reader << "elsewhere"
                                                    << "A/B.epub"
                                                    << "file:///mnt/onboard/Lib/A/B.epub";
    // reader2 starts with the same letters as reader but is not inside it, so the fallback
    // applies.
    QTest::newRow("destination beside the reader with a longer name") << reader << "reader2/Books"
                                                                      << "A/B.epub"
                                                                      << "file:///mnt/onboard/Lib/A/B.epub";
    QTest::newRow("no destination") << reader << ""
                                    << "A/B.epub"
                                    << "file:///mnt/onboard/Lib/A/B.epub";
    // Without a .kobo folder around the database, no destination is recognised as part of the
    // reader.
    QTest::newRow("database outside any .kobo folder") << "reader/KoboReader.sqlite"
                                                       << "reader/Books"
                                                       << "A/B.epub"
                                                       << "file:///mnt/onboard/Lib/A/B.epub";
    // Decomposed accents, letter plus combining mark, are stored as composed characters.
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
    // The folders are made for every row because the rows' paths refer to them, and realpath-style
    // resolution needs them to exist.
    for (const char *folder :
         {"reader/.kobo", "reader/Books", "reader/Lib", "reader2/Books", "elsewhere", "Lib"})
        QVERIFY(QDir(dir->path()).mkpath(QLatin1String(folder)));
    // The link makes dir/link stand for dir/reader, for the row that reaches the destination
    // through it.
    QVERIFY(QFile::link(dir->filePath(QStringLiteral("reader")), dir->filePath(QStringLiteral("link"))));
    // An empty destination is passed as a null QString, meaning none is set.
    const QString destDirPath = destination.isEmpty() ? QString() : dir->filePath(destination);
    // The source folder is always dir/Lib; only the database, destination and relative path vary.
    QCOMPARE(DeviceDatabase::contentIdFor(dir->filePath(dbFile), destDirPath,
                                          dir->filePath(QStringLiteral("Lib")), relativePath),
             contentId);
}

void TestDevice::backupIsConsistentCopy()
{
    const QString dbPath
        = makeDatabase(QStringLiteral("reader/.kobo/KoboReader.sqlite"), ".read device-current.sql\n");
    QVERIFY(!dbPath.isEmpty());
    const QString folder = dir->filePath(QStringLiteral("Log/backups"));
    QString backupPath;
    {
        DeviceDatabase database;
        QVERIFY(database.CreateConnection(dbPath));
        QVERIFY(database.backUp(folder, &backupPath));
    }
    // The backup lands directly in the given folder. Log/backups did not exist before, so the call
    // created it.
    QCOMPARE(QFileInfo(backupPath).path(), folder);
    // The name is the database's base name plus the date and time to the second.
    QVERIFY2(QRegularExpression(QStringLiteral("^KoboReader-\\d{8}-\\d{6}\\.sqlite$"))
                 .match(QFileInfo(backupPath).fileName())
                 .hasMatch(),
             qPrintable(backupPath));
    // The last Info message names the backup file.
    QCOMPARE(capture->messages(Logging::Info).last(), "Database backed up to -  \"" + backupPath + "\" ");
    // integrity_check reports 'ok' for a well-formed file.
    QCOMPARE(SqliteShell::rows(backupPath, QStringLiteral("PRAGMA integrity_check")),
             QStringList{QStringLiteral("'ok'")});
    // The dumps are equal, so the backup holds the same schema and rows.
    QCOMPARE(SqliteShell::dump(backupPath), SqliteShell::dump(dbPath));
}

void TestDevice::backupTakesInWriteAheadLog()
{
    const QString dbPath = makeDatabase(QStringLiteral("KoboReader.sqlite"), ".read device-current.sql\n");
    QVERIFY(!dbPath.isEmpty());
    // Switched to WAL before any other connection opens the file.
    QVERIFY(SqliteShell::run(dbPath, "PRAGMA journal_mode=WAL;\n"));
    const QString writerName = QStringLiteral("writer");
    {
        // While this connection stays open, its row lives only in the write-ahead log.
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), writerName);
        writer.setDatabaseName(dbPath);
        QVERIFY(writer.open());
        QSqlQuery insert(writer);
        // Committed, but while this connection stays open the row is left in the WAL file and not
        // yet merged into the main file.
        QVERIFY(insert.exec(QStringLiteral("INSERT INTO DbVersion VALUES (175)")));
        const QString mainFileOnly = dir->filePath(QStringLiteral("copy.sqlite"));
        // A plain file copy of the main file, to show what a naive backup would miss.
        QVERIFY(QFile::copy(dbPath, mainFileOnly));
        // Only the row the script made; the new row is missing from the main file.
        QCOMPARE(SqliteShell::rows(mainFileOnly, QStringLiteral("SELECT * FROM DbVersion")),
                 QStringList{QStringLiteral("174")});

        QString backupPath;
        DeviceDatabase database;
        QVERIFY(database.CreateConnection(dbPath));
        QVERIFY(database.backUp(dir->filePath(QStringLiteral("backups")), &backupPath));
        database.close();
        // The backup holds both rows, so it was made through SQLite rather than by copying the
        // main file.
        QCOMPARE(SqliteShell::rows(backupPath, QStringLiteral("SELECT * FROM DbVersion ORDER BY version")),
                 (QStringList{QStringLiteral("174"), QStringLiteral("175")}));
        QCOMPARE(SqliteShell::dump(backupPath), SqliteShell::dump(dbPath));
    }
    // Removed only after the block ends and the QSqlDatabase objects are gone, since removing a
    // connection still in use would raise a warning that fails the test.
    QSqlDatabase::removeDatabase(writerName);
    // The backup did not switch the live database out of WAL mode.
    QCOMPARE(SqliteShell::rows(dbPath, QStringLiteral("PRAGMA journal_mode")),
             QStringList{QStringLiteral("'wal'")});
}

void TestDevice::backupKeepsNewestFive()
{
    QVERIFY(openDatabase(".read shelves-older.sql\n"));
    const QString folder = dir->filePath(QStringLiteral("backups"));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList older;
    // Six older backups, oldest first, each named and dated that many days back.
    for (int day = 6; day >= 1; --day) {
        const QDateTime made = now.addDays(-day);
        const QString name = made.toString(QStringLiteral("'KoboReader-'yyyyMMdd-HHmmss'.sqlite'"));
        QVERIFY(TestFiles::write(QDir(folder).filePath(name), "an earlier backup"));
        // The modification time matches the name, so pruning by name or by file time agrees.
        QVERIFY(setModified(QDir(folder).filePath(name), made));
        older.append(name);
    }
    // Files that are not backups are not counted and not removed.
    for (const char *name : {"KoboReader.sqlite", "notes.txt"})
        QVERIFY(TestFiles::write(QDir(folder).filePath(QLatin1String(name)), "the user's"));

    QString backupPath;
    QVERIFY(device->backUp(folder, &backupPath));

    // After the new backup, the two oldest are removed and the four newest older ones stay, with
    // the new one making five.
    QStringList expected = older.mid(2);
    expected << QFileInfo(backupPath).fileName() << QStringLiteral("KoboReader.sqlite")
             << QStringLiteral("notes.txt");
    // Sorted to match fileNames(), which lists by name.
    expected.sort();
    QCOMPARE(fileNames(folder), expected);
}

void TestDevice::backupsWithinOneSecondDoNotOverwrite()
{
    QVERIFY(openDatabase(".read device-current.sql\n"));
    const QString folder = dir->filePath(QStringLiteral("backups"));
    // Files already named after this second and the next two stand for backups made
    // just before, whichever second the backups below fall into.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int second = 0; second < 3; ++second) {
        taken.append(QDir(folder).filePath(
            now.addSecs(second).toString(QStringLiteral("'KoboReader-'yyyyMMdd-HHmmss'.sqlite'"))));
        QVERIFY(TestFiles::write(taken.last(), "made just before"));
    }

    QString first;
    QString second;
    // Two backups right after each other, likely within the same second.
    QVERIFY(device->backUp(folder, &first));
    QVERIFY(device->backUp(folder, &second));

    // The second backup must not reuse the first one's name.
    QVERIFY(first != second);
    QVERIFY(!taken.contains(first));
    QVERIFY(!taken.contains(second));
    // The files already there keep their content, so none was overwritten.
    for (const QString &path : taken)
        QCOMPARE(TestFiles::read(path), QByteArray("made just before"));
    // Both backups are full copies despite the name clash.
    QCOMPARE(SqliteShell::dump(first), SqliteShell::dump(devicePath));
    QCOMPARE(SqliteShell::dump(second), SqliteShell::dump(devicePath));
}

void TestDevice::backupFolderCannotBeMade()
{
    QVERIFY(openDatabase());
    const QString blocker = dir->filePath(QStringLiteral("Log"));
    // A file named Log sits where the backup folder's parent must go, so the folder cannot be
    // made.
    QVERIFY(TestFiles::write(blocker, "a file where the folder should be"));
    const QString folder = blocker + QStringLiteral("/backups");

    // Drops the connection message from openDatabase(), so only the backup's message is compared.
    capture->clear();
    QString backupPath;
    QVERIFY(!device->backUp(folder, &backupPath));
    // On failure the out-parameter stays empty.
    QCOMPARE(backupPath, QString());
    QCOMPARE(capture->messages(), QStringList{"Cannot create backup folder -  \"" + folder + "\" "});
}

void TestDevice::backupsArePerReader()
{
    // Test mode sends QStandardPaths locations to test folders, so the backups here do not land in
    // the user's real data.
    QStandardPaths::setTestModeEnabled(true);
    const QString first
        = makeDatabase(QStringLiteral("one/.kobo/KoboReader.sqlite"), ".read shelves-older.sql\n");
    const QString second
        = makeDatabase(QStringLiteral("two/.kobo/KoboReader.sqlite"), ".read shelves-older.sql\n");
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    // A version file beside the first database.
    QVERIFY(TestFiles::write(
        QFileInfo(first).path() + QStringLiteral("/version"),
        "N418012345678,4.1.15,4.38.21908,4.1.15,4.1.15,00000000-0000-0000-0000-000000000390\n"));
    // The reader name is the text before the first comma of the version file.
    QCOMPARE(DatabaseBackup::readerName(first), QStringLiteral("N418012345678"));
    // Without a serial number the database's path names the reader.
    QVERIFY(DatabaseBackup::readerName(second) != DatabaseBackup::readerName(first));
    // A path written with .. names the same reader as the plain path, so the path is normalised
    // before use.
    QCOMPARE(DatabaseBackup::readerName(second),
             DatabaseBackup::readerName(dir->filePath("two/.kobo/../.kobo/KoboReader.sqlite")));

    const QString userData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Backups go below the application's data folder, in a subfolder named after the reader.
    QCOMPARE(DatabaseBackup::folderFor(first), userData + QStringLiteral("/backups/N418012345678"));
    // Cleared first, so earlier runs cannot affect the count below.
    QDir(userData + QStringLiteral("/backups")).removeRecursively();
    QString secondBackup;
    {
        DeviceDatabase database;
        QVERIFY(database.CreateConnection(second));
        QVERIFY(database.backUp(DatabaseBackup::folderFor(second), &secondBackup));
        // The same object connects to the other database and backs it up repeatedly.
        QVERIFY(database.CreateConnection(first));
        // Two more than the number kept, so pruning must remove two.
        for (int i = 0; i < DatabaseBackup::kept + 2; ++i)
            QVERIFY(database.backUp(DatabaseBackup::folderFor(first), nullptr));
    }
    // Pruning keeps exactly kept files in the first reader's folder.
    QCOMPARE(fileNames(DatabaseBackup::folderFor(first)).size(), DatabaseBackup::kept);
    // The other reader's backup survives, since pruning looks only at the folder it is given.
    QVERIFY(QFile::exists(secondBackup));
    // Cleared again so the test leaves nothing behind in the test-mode data folder.
    QDir(userData + QStringLiteral("/backups")).removeRecursively();
}

void TestDevice::readerNames_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("readerPath");
    // Whether refusal() must return a reason for the resulting name.
    QTest::addColumn<bool>("refused");
    QTest::newRow("plain") << "Ann/Book.epub"
                           << "Ann/Book.epub" << false;
    // Each of ? : " * < > | becomes _.
    QTest::newRow("characters FAT refuses") << "Ann/a?b:c\"d*e<f>g|h.epub"
                                            << "Ann/a_b_c_d_e_f_g_h.epub" << false;
    QTest::newRow("backslash and control character")
        << QStringLiteral("Ann/a\\b\u0001c.epub") << "Ann/a_b_c.epub" << false;
    // A folder name ending in a dot or space has that last character replaced: "Ann Jr." becomes
    // "Ann Jr_" and "Vol 1 " becomes "Vol 1_".
    QTest::newRow("trailing dot and space of folders") << "Ann Jr./Vol 1 /Book.epub"
                                                       << "Ann Jr_/Vol 1_/Book.epub" << false;
    // By the same rule, ".." becomes "._" and "." becomes "_", so no part of the path can climb
    // out of the destination.
    QTest::newRow("dot folders stay below the destination") << "../x/./Book.epub"
                                                            << "._/x/_/Book.epub" << false;
    QTest::newRow("decomposed becomes composed") << QStringLiteral("E\u0301mile/E\u0301te\u0301.epub")
                                                 << QStringLiteral("\u00c9mile/\u00c9t\u00e9.epub") << false;
    QTest::newRow("allowed punctuation stays") << "O'Brien/It's #1 (100%)!.epub"
                                               << "O'Brien/It's #1 (100%)!.epub" << false;
    // "A/" plus 250 x plus ".epub" gives a 255-unit file name, which is accepted.
    QTest::newRow("255 units") << "A/" + QString(250, QLatin1Char('x')) + ".epub"
                               << "A/" + QString(250, QLatin1Char('x')) + ".epub" << false;
    // One more x makes the file name 256 units, which is refused; only the file name is measured,
    // not the whole path.
    QTest::newRow("256 units") << "A/" + QString(251, QLatin1Char('x')) + ".epub"
                               << "A/" + QString(251, QLatin1Char('x')) + ".epub" << true;
    // Characters beyond the first plane take two UTF-16 units each.
    const QString emoji = QStringLiteral("\U0001F600").repeated(127);
    QTest::newRow("257 units in 130 characters") << "A/" + emoji + ".ep"
                                                 << "A/" + emoji + ".ep" << true;
}

void TestDevice::readerNames()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, readerPath);
    QFETCH(bool, refused);
    QCOMPARE(BookCopier::readerPath(relativePath), readerPath);
    // 1000 bytes is well under the size limit, so only the name decides here.
    QCOMPARE(!BookCopier::refusal(readerPath, 1000).isEmpty(), refused);
    // The size limit is inclusive: largestFile is accepted and one byte more is refused.
    QVERIFY(BookCopier::refusal(QStringLiteral("A/b.epub"), BookCopier::largestFile).isEmpty());
    QVERIFY(!BookCopier::refusal(QStringLiteral("A/b.epub"), BookCopier::largestFile + 1).isEmpty());
}

void TestDevice::copyKeepsTimeAndNeverOverwrites()
{
    const QString source = dir->filePath(QStringLiteral("Lib/Ann/Book.epub"));
    // 300000 bytes, large enough that the copy is not a trivial single write.
    QVERIFY(TestFiles::write(source, QByteArray(300000, 'b')));
    const QDateTime modified = QDateTime::currentDateTime().addDays(-30);
    QVERIFY(setModified(source, modified));
    const QString reader = dir->filePath(QStringLiteral("reader"));
    // The lower-case folder already exists on the reader.
    QVERIFY(QDir().mkpath(reader + QStringLiteral("/ann")));
    BookCopier copier(reader);
    // An existing folder is used in whatever case it was made.
    QCOMPARE(copier.landingPath(QStringLiteral("Ann/Book.epub")), QStringLiteral("ann/Book.epub"));
    QString error;
    QVERIFY(copier.CopyBook(source, QStringLiteral("ann/Book.epub"), &error));
    // Equal hashes show every byte was copied.
    QCOMPARE(TestFiles::hash(reader + QStringLiteral("/ann/Book.epub")), TestFiles::hash(source));
    // The copy keeps the source's modification time.
    QCOMPARE(QFileInfo(reader + QStringLiteral("/ann/Book.epub")).lastModified(), modified);
    // No temporary or partial files are left beside the copy.
    QCOMPARE(fileNames(reader + QStringLiteral("/ann")), QStringList{QStringLiteral("Book.epub")});
    QCOMPARE(copier.compare(source, QStringLiteral("ann/Book.epub")), BookCopier::Same);
    // flush() completes the writes and reports failure through error.
    QVERIFY(copier.flush(&error));

    // A second copy onto an existing file fails and names the reason, rather than overwriting.
    QVERIFY(!copier.CopyBook(source, QStringLiteral("ann/Book.epub"), &error));
    QVERIFY(error.contains(QStringLiteral("already")));
    // A missing source fails and leaves no file at the target.
    QVERIFY(!copier.CopyBook(dir->filePath(QStringLiteral("Lib/none.epub")), QStringLiteral("none.epub"),
                             &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(reader + QStringLiteral("/none.epub")));

    // Same size, another time: the bytes decide.
    QVERIFY(setModified(source, modified.addDays(1)));
    QCOMPARE(copier.compare(source, QStringLiteral("ann/Book.epub")), BookCopier::Same);
    QVERIFY(TestFiles::write(source, QByteArray(300000, 'c')));
    // Same size, different bytes, so compare() reads the content.
    QCOMPARE(copier.compare(source, QStringLiteral("ann/Book.epub")), BookCopier::Different);
}

void TestDevice::deletedShelfIsRevived()
{
    // A shelf and its content row, both marked deleted and synced, with old dates.
    QVERIFY(openDatabase(
        ".read shelves-current.sql\n"
        "INSERT INTO Shelf "
        "VALUES('2020-01-01T00:00:00Z','Ann','Ann','2020-01-01T00:00:00Z','Ann','','true','true',"
        "'true',NULL,NULL);\n"
        "INSERT INTO ShelfContent "
        "VALUES('Ann','file:///mnt/onboard/Lib/Ann/First.epub','2020-01-01T00:00:00Z',"
        "'true','true');\n"));
    const QSharedPointer<Book> book = makeBook(QStringLiteral("Ann/First.epub"), QStringLiteral("Ann"));
    QVERIFY(book);
    // The add revives the existing rows rather than inserting new ones.
    QVERIFY(device->AddBookToShelf(book));
    device->close();
    // The creation date stays; LastModified gets this run's timestamp, the shelf is no longer
    // deleted, and _IsSynced keeps its earlier value.
    QCOMPARE(
        shelfRows(devicePath, QStringLiteral("Shelf")),
        QStringList{QStringLiteral("'2020-01-01T00:00:00Z','Ann','Ann','<ts>','Ann','','false','true','true',"
                                   "NULL,NULL")});
    // The content row likewise is no longer deleted, with a new DateModified and _IsSynced
    // unchanged.
    QCOMPARE(
        shelfRows(devicePath, QStringLiteral("ShelfContent")),
        QStringList{QStringLiteral("'Ann','file:///mnt/onboard/Lib/Ann/First.epub','<ts>','false','true'")});
}

void TestDevice::databaseHeldByAnotherProgram()
{
    QVERIFY(openDatabase());
    QProcess holder;
    // A separate sqlite3 process opened on the same file.
    holder.start(QStringLiteral("sqlite3"), {devicePath});
    // BEGIN IMMEDIATE takes the write lock; the SELECT prints a line once the lock is held.
    holder.write("BEGIN IMMEDIATE;\nSELECT 'held';\n");
    // Waiting for the output makes sure the lock is held before the attempt below.
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("held"));

    bool busy = false;
    // The attempt fails, and busy reports that another program holds the database rather than some
    // other error.
    QVERIFY(!device->beginTransaction(&busy));
    QVERIFY(busy);

    // Closing the shell's input ends it, which releases the lock.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    // Once the lock is gone the transaction starts and busy is reset to false.
    QVERIFY(device->beginTransaction(&busy));
    QVERIFY(!busy);
}

// A library mixing books to copy, books on the reader as they are, a changed book, a
// book the reader's file system refuses, two that would be one file there and a name
// that changes: the run does exactly what the plan says, and every shelf entry names a
// whole file on the reader.
void TestDevice::planMatchesRun()
{
    // Cy's shelf exists but is marked deleted, so the plan must revive it.
    QVERIFY(
        openDatabase(".read shelves-current.sql\n"
                     "INSERT INTO Shelf "
                     "VALUES('2020-01-01T00:00:00Z','Cy','Cy','2020-01-01T00:00:00Z','Cy','','true','true',"
                     "'false',NULL,NULL);\n",
                     QStringLiteral("reader/.kobo/KoboReader.sqlite")));
    const QString library = dir->filePath(QStringLiteral("Lib"));
    const QString destination = dir->filePath(QStringLiteral("reader/Books"));
    // New is copied; Same is already on the reader unchanged; Changed differs on the reader; What?
    // needs a new name; Clash and clash would become one file; Gone is removed after being read;
    // Back is copied to the revived shelf.
    const QList<QPair<QString, QString>> books{{"Ann/New.epub", "Ann"},     {"Ann/Same.epub", "Ann"},
                                               {"Ann/Changed.epub", "Ann"}, {"Bob/What?.epub", "Bob"},
                                               {"Bob/Clash.epub", "Bob"},   {"BOB/clash.epub", "Bob"},
                                               {"Cy/Gone.epub", "Cy"},      {"Cy/Back.epub", "Cy"}};
    TransferPlan::BookMap map;
    for (const auto &entry : books) {
        const QSharedPointer<Book> book = makeBook(entry.first, entry.second);
        QVERIFY2(book, qPrintable(entry.first));
        // The map is keyed by author, as the plan expects.
        map[entry.second].append(book);
    }
    // The first copy fails while ann does not exist yet; the second branch makes the folder and
    // copies again.
    QVERIFY(QFile::copy(library + QStringLiteral("/Ann/Same.epub"),
                        destination + QStringLiteral("/ann/Same.epub"))
            || (QDir().mkpath(destination + QStringLiteral("/ann"))
                && QFile::copy(library + QStringLiteral("/Ann/Same.epub"),
                               destination + QStringLiteral("/ann/Same.epub"))));
    // Different bytes on the reader, so the plan keeps the reader's version.
    QVERIFY(TestFiles::write(destination + QStringLiteral("/ann/Changed.epub"), "an older version"));
    // Removed from the library after it was read.
    QVERIFY(QFile::remove(library + QStringLiteral("/Cy/Gone.epub")));

    device->setDestination(destination);
    // An empty text means nothing stands in the way of a transfer to this destination.
    QCOMPARE(TransferPlan::obstacle(device.get(), devicePath, destination), QString());
    BookCopier copier(destination);
    // The plan is made before anything is written, using the copier and the database to see what
    // is there.
    const TransferPlan plan = TransferPlan::make(map, library, destination, &copier, device.get());
    // Copy counts New, What_ and Back; Present is Same; Kept is Changed; Refused is Gone, Clash
    // and clash.
    QCOMPARE(plan.count(TransferPlan::Copy), 3);
    QCOMPARE(plan.count(TransferPlan::Present), 1);
    QCOMPARE(plan.count(TransferPlan::Kept), 1);
    QCOMPARE(plan.count(TransferPlan::Refused), 3);
    QCOMPARE(plan.renames.size(), 1);
    // "What?" becomes "What_" under the reader's name rules.
    QCOMPARE(plan.renames.first().to, QStringLiteral("Bob/What_.epub"));
    QCOMPARE(plan.newShelves, (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")}));
    QCOMPARE(plan.revivedShelves, QStringList{QStringLiteral("Cy")});
    QCOMPARE(plan.shortfall(), 0);
    QVERIFY(!plan.nothingToWrite());

    QVERIFY(device->beginTransaction());
    QMap<TransferPlan::Action, int> done;
    int failed = 0;
    // Every item is carried out in plan order; refused items return false and are counted as
    // failed.
    for (const TransferPlan::Item &item : plan.items) {
        QString reason;
        if (TransferPlan::carryOut(item, library, &copier, device.get(), &reason))
            ++done[item.action];
        else
            ++failed;
    }
    QString error;
    // Copies are flushed before the commit, so no shelf entry is committed for a file that is not
    // complete.
    QVERIFY(copier.flush(&error));
    QVERIFY(device->commit());
    device->close();
    // Each action done matches what the plan counted for it.
    QCOMPARE(done.value(TransferPlan::Copy), plan.count(TransferPlan::Copy));
    QCOMPARE(done.value(TransferPlan::Present), plan.count(TransferPlan::Present));
    QCOMPARE(done.value(TransferPlan::Kept), plan.count(TransferPlan::Kept));
    QCOMPARE(failed, plan.count(TransferPlan::Refused));

    // Every entry names a whole file, in the folder the reader has already; the changed
    // book keeps the reader's version.
    const QStringList ids = SqliteShell::rows(
        devicePath, QStringLiteral("SELECT ContentId FROM ShelfContent ORDER BY ContentId"));
    QCOMPARE(ids,
             QStringList(
                 {"'file:///mnt/onboard/Books/Bob/What_.epub'", "'file:///mnt/onboard/Books/Cy/Back.epub'",
                  "'file:///mnt/onboard/Books/ann/Changed.epub'", "'file:///mnt/onboard/Books/ann/New.epub'",
                  "'file:///mnt/onboard/Books/ann/Same.epub'"}));
    for (const QString &id : ids) {
        const QString path = id.mid(QStringLiteral("'file:///mnt/onboard/Books/").size()).chopped(1);
        QVERIFY2(QFileInfo(destination + QLatin1Char('/') + path).isFile(), qPrintable(path));
    }
    QCOMPARE(TestFiles::read(destination + QStringLiteral("/ann/Changed.epub")),
             QByteArray("an older version"));
    // Neither clashing book was copied, in either case of the folder name.
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/Bob/Clash.epub")));
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/BOB")));
    // All three shelves end up not deleted, Cy included.
    QCOMPARE(SqliteShell::rows(devicePath, QStringLiteral("SELECT Id, _IsDeleted FROM Shelf ORDER BY Id")),
             QStringList({"'Ann','false'", "'Bob','false'", "'Cy','false'"}));
}

// A book on the reader and on its shelf, but the shelf deleted there: the plan has that
// shelf to show again, and only once it is shown has it nothing left to write.
void TestDevice::hiddenShelfIsSomethingToWrite()
{
    // Ann's shelf is deleted, but the content row for her book is not.
    QVERIFY(openDatabase(
        ".read shelves-current.sql\n"
        "INSERT INTO Shelf "
        "VALUES('2020-01-01T00:00:00Z','Ann','Ann','2020-01-01T00:00:00Z','Ann','','true','true',"
        "'false',NULL,NULL);\n"
        "INSERT INTO ShelfContent "
        "VALUES('Ann','file:///mnt/onboard/Books/Ann/First.epub','2020-01-01T00:00:00Z',"
        "'false','false');\n",
        QStringLiteral("reader/.kobo/KoboReader.sqlite")));
    const QSharedPointer<Book> book = makeBook(QStringLiteral("Ann/First.epub"), QStringLiteral("Ann"));
    QVERIFY(book);
    const QString library = dir->filePath(QStringLiteral("Lib"));
    const QString destination = dir->filePath(QStringLiteral("reader/Books"));
    // The book is already on the reader, byte for byte the same as in the library.
    QVERIFY(QDir().mkpath(destination + QStringLiteral("/Ann")));
    QVERIFY(QFile::copy(library + QStringLiteral("/Ann/First.epub"),
                        destination + QStringLiteral("/Ann/First.epub")));
    const TransferPlan::BookMap books{{QStringLiteral("Ann"), {book}}};

    device->setDestination(destination);
    BookCopier copier(destination);
    const TransferPlan plan = TransferPlan::make(books, library, destination, &copier, device.get());
    // The book needs no copy; only the shelf is left to show.
    QCOMPARE(plan.count(TransferPlan::Present), 1);
    QCOMPARE(plan.revivedShelves, QStringList{QStringLiteral("Ann")});
    QVERIFY(!plan.nothingToWrite());
    QString reason;
    QVERIFY(TransferPlan::carryOut(plan.items.first(), library, &copier, device.get(), &reason));
    // A fresh plan made after carrying out the item finds nothing left to write.
    QVERIFY(TransferPlan::make(books, library, destination, &copier, device.get()).nothingToWrite());
}

// A test main with a QCoreApplication, no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
