#ifndef DEVICEDATABASE_H
#define DEVICEDATABASE_H

#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class Book;
class QDateTime;

// The reader's SQLite database during one transfer run. A run opens it, backs it up,
// writes every book's shelf rows inside one transaction, commits and closes it, so
// that the reader can be ejected while the program stays open.
class DeviceDatabase
{
public:
    DeviceDatabase();
    // Closes the connection; a transaction that was not committed is rolled back.
    ~DeviceDatabase();

    bool CreateConnection(const QString &dbFilePath);
    // The folder the books are copied to; it decides the content ids of the books.
    void SetDestination(const QString &destDirPath);
    bool AddBookToShelf(QSharedPointer<Book> book);

    // Saves a consistent copy of the database into backupFolder, as
    // KoboReader-<yyyyMMdd-HHmmss>.sqlite, and keeps the newest five copies there.
    // Must run outside a transaction.
    bool BackUp(const QString &backupFolder, QString *backupPath);
    bool BeginTransaction();
    bool Commit();
    void Close();

    // The time written into the shelf rows: one day before now, in UTC.
    static QString Timestamp(const QDateTime &now);
    // The id under which the reader knows a book copied from rootPath/relativePath
    // into destDirPath.
    static QString ContentId(const QString &dbFilePath, const QString &destDirPath, const QString &rootPath,
                             const QString &relativePath);

    DeviceDatabase(const DeviceDatabase &) = delete;
    DeviceDatabase &operator=(const DeviceDatabase &) = delete;

private:
    struct Statements;

    QSqlDatabase database;
    // Prepared on the first book of a connection and dropped with it.
    std::unique_ptr<Statements> statements;
    QString dbFilePath;
    QString destDirPath;
    // Where destDirPath lies below the root of the reader's storage; null when it does not.
    QString destinationFolder;
};

#endif
