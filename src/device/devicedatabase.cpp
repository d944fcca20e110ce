#include "device/devicedatabase.h"

#include "book/book.h"
#include "device/bookcopier.h"
#include "device/databasebackup.h"
#include "device/readercheck.h"
#include "device/readerpaths.h"
#include "log/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

namespace {

// How long a transfer waits for another program that is writing the database.
const int busyTimeoutMs = 3000;
const QString sqliteBusy = QStringLiteral("5");

// Qt binds a null string as SQL NULL; the shelf rows hold empty texts instead.
QString emptyIfNull(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

bool run(QSqlQuery *query, const QStringList &values)
{
    for (int i = 0; i < values.size(); ++i)
        query->bindValue(i, emptyIfNull(values.at(i)));
    return query->exec();
}

DeviceDatabase::RowState find(QSqlQuery *query, const QStringList &values)
{
    if (!run(query, values))
        return DeviceDatabase::RowUnreadable;
    DeviceDatabase::RowState state = DeviceDatabase::RowMissing;
    if (query->next()) {
        const int deleted = query->record().indexOf(QStringLiteral("_IsDeleted"));
        const bool isDeleted = deleted >= 0 && query->value(deleted).toString() == QLatin1String("true");
        state = isDeleted ? DeviceDatabase::RowDeleted : DeviceDatabase::RowPresent;
    }
    query->finish();
    return state;
}

bool write(QSqlQuery *query, const QStringList &values, const char *failure)
{
    if (run(query, values))
        return true;
    qDebug() << "Unable to do insert opeation";
    TLOG_ERROR() << failure << query->lastError().text();
    return false;
}

bool execute(const QSqlDatabase &database, const QString &statement)
{
    QSqlQuery query(database);
    if (query.exec(statement))
        return true;
    TLOG_ERROR() << "Statement failed - " << statement << query.lastError().text();
    return false;
}

// Current readers have more columns in Shelf than the nine values written; naming the
// table's own first nine columns leaves the others at their defaults.
QString shelfInsertStatement(const QSqlDatabase &database)
{
    QSqlQuery query(database);
    QStringList columns;
    if (query.exec(QStringLiteral("PRAGMA table_info(Shelf)"))) {
        while (columns.size() < 9 && query.next())
            columns.append(QLatin1Char('"')
                           + query.value(1).toString().replace(QLatin1Char('"'), QLatin1String("\"\""))
                           + QLatin1Char('"'));
    }
    return QStringLiteral("INSERT INTO Shelf (%1) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?);")
        .arg(columns.join(QLatin1String(", ")));
}

} // namespace

DeviceDatabase::DeviceDatabase() = default;

DeviceDatabase::~DeviceDatabase()
{
    close();
}

bool DeviceDatabase::CreateConnection(const QString &path)
{
    if (path.isEmpty()) {
        TLOG_ERROR() << "Sqlite path not valid - " << path;
        return false;
    }
    TLOG_INFO() << "Create Connection to - " << path;
    close();
    dbFilePath = path;
    paths = ReaderPaths(dbFilePath, destDirPath);
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                         QLatin1String(QSqlDatabase::defaultConnection));
    // Opened as a URI in read-write mode without create: a wrong path must not leave
    // an empty database file behind on the reader.
    database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    database.setDatabaseName(
        QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)
        + QLatin1String("?mode=rw"));
    if (!database.open()) {
        TLOG_ERROR() << "Cannot open database";
        return false;
    }
    return true;
}

bool DeviceDatabase::isReaderDatabase()
{
    QString reason;
    return ReaderCheck::checkTables(database, &reason) == ReaderCheck::DatabaseUsable;
}

void DeviceDatabase::setDestination(const QString &path)
{
    destDirPath = path;
    paths = ReaderPaths(dbFilePath, destDirPath);
}

// The statements of a book, prepared once for the connection. A statement that cannot
// be prepared (a table is missing) fails each time it is run.
struct DeviceDatabase::Statements
{
    explicit Statements(const QSqlDatabase &database)
        : shelfCheck(database)
        , contentCheck(database)
        , shelfInsert(database)
        , contentInsert(database)
        , shelfRevival(database)
        , contentRevival(database)
    {
        shelfCheck.prepare(QStringLiteral("SELECT * FROM Shelf where Id = ?;"));
        contentCheck.prepare(
            QStringLiteral("SELECT * FROM ShelfContent where ShelfName = ? and ContentId = ?;"));
        shelfInsert.prepare(shelfInsertStatement(database));
        contentInsert.prepare(QStringLiteral("INSERT INTO ShelfContent VALUES(?, ?, ?, ?, ?);"));
        shelfRevival.prepare(
            QStringLiteral("UPDATE Shelf SET _IsDeleted = 'false', LastModified = ? WHERE Id = ?;"));
        contentRevival.prepare(
            QStringLiteral("UPDATE ShelfContent SET _IsDeleted = 'false', DateModified = ? "
                           "WHERE ShelfName = ? AND ContentId = ?;"));
    }

    QSqlQuery shelfCheck;
    QSqlQuery contentCheck;
    QSqlQuery shelfInsert;
    QSqlQuery contentInsert;
    QSqlQuery shelfRevival;
    QSqlQuery contentRevival;
};

DeviceDatabase::Statements *DeviceDatabase::prepared()
{
    if (!statements)
        statements = std::make_unique<Statements>(database);
    return statements.get();
}

QString DeviceDatabase::contentId(QSharedPointer<Book> book, const QString &readerPath) const
{
    const QString path = readerPath.isEmpty() ? BookCopier::readerPath(book->RelativePath()) : readerPath;
    return paths.contentId(book->RootPath(), path);
}

DeviceDatabase::RowState DeviceDatabase::shelfState(const QString &author)
{
    return find(&prepared()->shelfCheck, {author});
}

DeviceDatabase::RowState DeviceDatabase::contentState(const QString &author, const QString &contentId)
{
    return find(&prepared()->contentCheck, {author, contentId});
}

bool DeviceDatabase::AddBookToShelf(QSharedPointer<Book> book, const QString &readerPath)
{
    const QString author = book->Author();
    const QString id = contentId(book, readerPath);
    // Within a run's transaction the checks see the rows the run has already written,
    // so a book met twice is still written once.
    const RowState shelf = shelfState(author);
    if (shelf == RowUnreadable) {
        TLOG_ERROR() << "error select from 'Shelf' table";
    }
    const RowState content = contentState(author, id);
    if (content == RowUnreadable) {
        TLOG_ERROR() << "error select from 'ShelfContent' table";
    }
    if (shelf == RowUnreadable || content == RowUnreadable)
        return false;
    if (shelf == RowPresent && content == RowPresent)
        return true;

    // A shelf row without the book's row would be an empty shelf the user never asked for;
    // a single statement needs no savepoint, as it fails whole.
    const bool together = shelf != RowPresent && content != RowPresent;
    if (together && !execute(database, QStringLiteral("SAVEPOINT book")))
        return false;
    const QString timestamp = shelfTimestamp(QDateTime::currentDateTimeUtc());
    Statements *s = prepared();
    bool ok = true;
    if (shelf == RowMissing) {
        ok = write(&s->shelfInsert,
                   {timestamp, author, author, timestamp, author, QStringLiteral(""), QStringLiteral("false"),
                    QStringLiteral("true"), QStringLiteral("false")},
                   "error insert into 'Shelf' table - ");
    } else if (shelf == RowDeleted) {
        // The reader hides a deleted shelf; the user transferring its author wants it back.
        ok = write(&s->shelfRevival, {timestamp, author}, "error update of 'Shelf' table - ");
    }
    if (ok && content == RowMissing) {
        ok = write(&s->contentInsert,
                   {author, id, timestamp, QStringLiteral("false"), QStringLiteral("false")},
                   "error insert into 'ShelfContent' table - ");
    } else if (ok && content == RowDeleted) {
        ok = write(&s->contentRevival, {timestamp, author, id}, "error update of 'ShelfContent' table - ");
    }
    if (!together)
        return ok;
    if (!ok)
        execute(database, QStringLiteral("ROLLBACK TO book"));
    return execute(database, QStringLiteral("RELEASE book")) && ok;
}

bool DeviceDatabase::backUp(const QString &backupFolder, QString *backupPath)
{
    if (!QDir().mkpath(backupFolder)) {
        TLOG_ERROR() << "Cannot create backup folder - " << backupFolder;
        return false;
    }
    const QString path = DatabaseBackup::unusedPath(QDir(backupFolder));
    // VACUUM INTO reads one consistent snapshot, including what is still in a
    // write-ahead log, and never writes into a file that exists.
    QSqlQuery query(database);
    query.prepare(QStringLiteral("VACUUM INTO ?"));
    query.addBindValue(path);
    if (!query.exec()) {
        TLOG_ERROR() << "Cannot back up database to - " << path << query.lastError().text();
        // The name was unused before, so only a half-written copy can be removed here.
        QFile::remove(path);
        return false;
    }
    TLOG_INFO() << "Database backed up to - " << path;
    DatabaseBackup::removeOld(QDir(backupFolder), path);
    if (backupPath)
        *backupPath = path;
    return true;
}

bool DeviceDatabase::beginTransaction(bool *busy)
{
    // Taking the write lock at the start, not at the first insert, lets a run find out
    // before it copies anything that another program holds the database.
    QSqlQuery query(database);
    const bool begun = query.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (busy)
        *busy = !begun && query.lastError().nativeErrorCode() == sqliteBusy;
    if (!begun) {
        TLOG_ERROR() << "Cannot begin transaction - " << query.lastError().text();
    }
    return begun;
}

bool DeviceDatabase::commit()
{
    QSqlQuery query(database);
    if (query.exec(QStringLiteral("COMMIT")))
        return true;
    TLOG_ERROR() << "Cannot commit transaction - " << query.lastError().text();
    return false;
}

void DeviceDatabase::close()
{
    statements.reset();
    const QString name = database.connectionName();
    if (name.isEmpty())
        return;
    database.close();
    // Qt forgets a connection only when no handle to it is left.
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

QString DeviceDatabase::shelfTimestamp(const QDateTime &now)
{
    return now.toUTC().addDays(-1).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString DeviceDatabase::contentIdFor(const QString &dbFilePath, const QString &destDirPath,
                                     const QString &rootPath, const QString &relativePath)
{
    return ReaderPaths(dbFilePath, destDirPath).contentId(rootPath, BookCopier::readerPath(relativePath));
}
