/*
 * Finds the mounted volumes that hold a reader database file, and judges a chosen database file
 * before a transfer relies on it. checkDatabase runs the cheap file checks first. It then opens
 * the file through a SQLite connection of its own name, hands the open database to checkTables and
 * drops the connection. Only a database that passed is then checked for writing.
 */
#include "device/readercheck.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>

namespace {

// Not the default connection: a transfer works on that one.
const char *connectionName = "tarnwick-readercheck";

} // namespace

QList<ReaderCheck::Reader> ReaderCheck::findReaders()
{
    QList<Reader> readers;
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &volume : volumes) {
        // A volume that is not valid or not ready is skipped before its root is looked into.
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString database = QDir(volume.rootPath()).filePath(QStringLiteral(".kobo/KoboReader.sqlite"));
        if (QFileInfo(database).isFile())
            readers.append({volume.displayName(), volume.rootPath(), database});
    }
    return readers;
}

ReaderCheck::Result ReaderCheck::checkDatabase(const QString &dbFilePath, QString *reason)
{
    const QFileInfo file(dbFilePath);
    // A missing path and a folder are told apart before any connection is made, so each gets its
    // own reason.
    if (!file.exists()) {
        *reason = tr("The database file does not exist.");
        return DatabaseMissing;
    }
    if (!file.isFile()) {
        *reason = tr("The database path names a folder, not a file.");
        return DatabaseUnreadable;
    }
    Result result;
    {
        // The braces end this handle before removeDatabase runs, because Qt warns when a
        // connection is removed while a handle to it still lives.
        QSqlDatabase database
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(connectionName));
        database.setDatabaseName(dbFilePath);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (database.open()) {
            result = checkTables(database, reason);
        } else {
            *reason = tr("The database file cannot be opened: %1.").arg(database.lastError().databaseText());
            result = DatabaseUnreadable;
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(connectionName));
    // SQLite writes its journal beside the database, so the folder must be writable too.
    if (result == DatabaseUsable && !(file.isWritable() && QFileInfo(file.absolutePath()).isWritable())) {
        *reason = tr("The database file cannot be written: is the reader mounted read-only?");
        return DatabaseReadOnly;
    }
    // Any result but DatabaseUsable comes back as set above or by checkTables, with its reason
    // already written.
    return result;
}

ReaderCheck::Result ReaderCheck::checkTables(const QSqlDatabase &database, QString *reason)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        *reason = tr("The database file cannot be read: %1.").arg(query.lastError().databaseText());
        return DatabaseUnreadable;
    }
    QStringList tables;
    while (query.next())
        tables.append(query.value(0).toString());
    for (const QString &table : {QStringLiteral("Shelf"), QStringLiteral("ShelfContent")}) {
        // SQLite table names match without regard to case, so a table named shelf counts. When
        // both tables are missing, only Shelf is reported.
        if (!tables.contains(table, Qt::CaseInsensitive)) {
            *reason = tr("The file is not a reader's database: it has no %1 table.").arg(table);
            return NotReaderDatabase;
        }
    }
    return DatabaseUsable;
}
