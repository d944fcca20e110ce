#include "device/devicedatabase.h"

#include "book/book.h"
#include "log/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace {

const int keptBackups = 5;

// Qt binds a null string as SQL NULL; the shelf rows hold empty texts instead.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

bool run(QSqlQuery *query, const QStringList &values)
{
    for (int i = 0; i < values.size(); ++i)
        query->bindValue(i, text(values.at(i)));
    return query->exec();
}

// Whether the statement found a row; false when it could not run.
bool find(QSqlQuery *query, const QStringList &values, bool *found)
{
    const bool ran = run(query, values);
    *found = ran && query->next();
    query->finish();
    return ran;
}

// A failed insert does not fail the book: its file is still copied.
void insert(QSqlQuery *query, const QStringList &values, const char *failure)
{
    if (run(query, values))
        return;
    qDebug() << "Unable to do insert opeation";
    TLOG_ERROR() << failure << query->lastError().text();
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

// The path as the file system knows it, so that a folder reached through a link or
// written with ".." is recognised as the same folder.
QString realPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The reader keeps its database in .kobo at the root of its storage; for a database
// anywhere else the root is unknown and the result is empty.
QString storageRoot(const QString &dbFilePath)
{
    const QFileInfo database(dbFilePath);
    if (database.absoluteDir().dirName() != QLatin1String(".kobo"))
        return QString();
    return realPath(database.absolutePath() + QLatin1String("/.."));
}

QString unusedBackupPath(const QDir &folder)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = QStringLiteral("KoboReader-%1.sqlite").arg(stamp);
    for (int number = 2; folder.exists(name); ++number)
        name = QStringLiteral("KoboReader-%1-%2.sqlite").arg(stamp).arg(number);
    return folder.absoluteFilePath(name);
}

// Newest by the time each was written, not by name: the number added to a name
// already taken within the same second does not sort in the order of making. The
// backup just made is kept whatever the clock says.
void removeOldBackups(const QDir &folder, const QString &newest)
{
    const QFileInfoList backups
        = folder.entryInfoList({QStringLiteral("KoboReader-*.sqlite")}, QDir::Files, QDir::Time);
    int kept = 1;
    for (const QFileInfo &backup : backups) {
        if (backup.absoluteFilePath() == newest)
            continue;
        if (kept < keptBackups) {
            ++kept;
            continue;
        }
        if (!QFile::remove(backup.absoluteFilePath())) {
            TLOG_ERROR() << "Cannot remove old backup - " << backup.absoluteFilePath();
        }
    }
}

const QString onboard = QStringLiteral("file:///mnt/onboard/");

// Where the books go, relative to the root of the reader's storage ("." for the root
// itself); a null string when that root is unknown or the destination lies outside it.
QString readerFolder(const QString &dbFilePath, const QString &destDirPath)
{
    const QString root = storageRoot(dbFilePath);
    if (root.isEmpty() || destDirPath.isEmpty())
        return QString();
    const QString folder = QDir(root).relativeFilePath(realPath(destDirPath));
    const bool outside = folder == QLatin1String("..") || folder.startsWith(QLatin1String("../"))
        || QDir::isAbsolutePath(folder);
    return outside ? QString() : folder;
}

QString contentId(const QString &readerFolder, const QString &rootPath, const QString &relativePath)
{
    if (readerFolder.isNull())
        return onboard + QDir(rootPath).dirName() + QLatin1Char('/') + relativePath;
    const QString path
        = readerFolder == QLatin1String(".") ? relativePath : readerFolder + QLatin1Char('/') + relativePath;
    // Ids are kept composed, so that a name gets the same id whichever file system it
    // was read from.
    return (onboard + path).normalized(QString::NormalizationForm_C);
}

} // namespace

DeviceDatabase::DeviceDatabase() = default;

DeviceDatabase::~DeviceDatabase()
{
    Close();
}

bool DeviceDatabase::CreateConnection(const QString &path)
{
    if (path.isEmpty()) {
        TLOG_ERROR() << "Sqlite path not valid - " << path;
        return false;
    }
    TLOG_INFO() << "Create Connection to - " << path;
    Close();
    dbFilePath = path;
    destinationFolder = readerFolder(dbFilePath, destDirPath);
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                         QLatin1String(QSqlDatabase::defaultConnection));
    // Opened as a URI in read-write mode without create: a wrong path must not leave
    // an empty database file behind on the reader.
    database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    database.setDatabaseName(
        QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)
        + QLatin1String("?mode=rw"));
    if (!database.open()) {
        TLOG_ERROR() << "Cannot open database";
        return false;
    }
    return true;
}

void DeviceDatabase::SetDestination(const QString &path)
{
    destDirPath = path;
    destinationFolder = readerFolder(dbFilePath, destDirPath);
}

// The four statements of a book, prepared once for the connection. A statement that
// cannot be prepared (a table is missing) fails each time it is run.
struct DeviceDatabase::Statements
{
    explicit Statements(const QSqlDatabase &database)
        : shelfCheck(database)
        , contentCheck(database)
        , shelfInsert(database)
        , contentInsert(database)
    {
        shelfCheck.prepare(QStringLiteral("SELECT * FROM Shelf where Id = ?;"));
        contentCheck.prepare(QStringLiteral("SELECT * FROM ShelfContent where ShelfName = ? and ContentId = ?;"));
        shelfInsert.prepare(shelfInsertStatement(database));
        contentInsert.prepare(QStringLiteral("INSERT INTO ShelfContent VALUES(?, ?, ?, ?, ?);"));
    }

    QSqlQuery shelfCheck;
    QSqlQuery contentCheck;
    QSqlQuery shelfInsert;
    QSqlQuery contentInsert;
};

bool DeviceDatabase::AddBookToShelf(QSharedPointer<Book> book)
{
    const QString author = book->Author();
    const QString id = contentId(destinationFolder, book->RootPath(), book->RelativePath());
    const QString timestamp = Timestamp(QDateTime::currentDateTimeUtc());
    if (!statements)
        statements = std::make_unique<Statements>(database);

    // Within a run's transaction the checks see the rows the run has already inserted,
    // so a book met twice is still written once.
    bool shelfFound = false;
    const bool shelfChecked = find(&statements->shelfCheck, {author}, &shelfFound);
    if (!shelfChecked) {
        TLOG_ERROR() << "error select from 'Shelf' table";
    }
    bool contentFound = false;
    const bool contentChecked = find(&statements->contentCheck, {author, id}, &contentFound);
    if (!contentChecked) {
        TLOG_ERROR() << "error select from 'ShelfContent' table";
    }
    if (!shelfChecked || !contentChecked)
        return false;

    if (!shelfFound) {
        insert(&statements->shelfInsert,
               {timestamp, author, author, timestamp, author, QStringLiteral(""), QStringLiteral("false"),
                QStringLiteral("true"), QStringLiteral("false")},
               "error insert into 'Shelf' table - ");
    }
    if (!contentFound) {
        insert(&statements->contentInsert,
               {author, id, timestamp, QStringLiteral("false"), QStringLiteral("false")},
               "error insert into 'ShelfContent' table - ");
    }
    return true;
}

bool DeviceDatabase::BackUp(const QString &backupFolder, QString *backupPath)
{
    if (!QDir().mkpath(backupFolder)) {
        TLOG_ERROR() << "Cannot create backup folder - " << backupFolder;
        return false;
    }
    const QString path = unusedBackupPath(QDir(backupFolder));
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
    removeOldBackups(QDir(backupFolder), path);
    if (backupPath)
        *backupPath = path;
    return true;
}

bool DeviceDatabase::BeginTransaction()
{
    if (database.transaction())
        return true;
    TLOG_ERROR() << "Cannot begin transaction - " << database.lastError().text();
    return false;
}

bool DeviceDatabase::Commit()
{
    if (database.commit())
        return true;
    TLOG_ERROR() << "Cannot commit transaction - " << database.lastError().text();
    return false;
}

void DeviceDatabase::Close()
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

QString DeviceDatabase::Timestamp(const QDateTime &now)
{
    return now.toUTC().addDays(-1).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString DeviceDatabase::ContentId(const QString &dbFilePath, const QString &destDirPath,
                                  const QString &rootPath, const QString &relativePath)
{
    return contentId(readerFolder(dbFilePath, destDirPath), rootPath, relativePath);
}
