#ifndef DEVICEDATABASE_H
#define DEVICEDATABASE_H

#include <QSharedPointer>
#include <QSqlDatabase>
#include <QString>

#include "device/readerpaths.h"

#include <memory>

class Book;
class QDateTime;

// The reader's SQLite database during one transfer run. A run opens it, backs it up,
// writes every book's shelf rows inside one transaction, commits and closes it, so
// that the reader can be ejected while the program stays open.
class DeviceDatabase
{
public:
    // A shelf or a book's place on it, as the database holds it.
    enum RowState { RowMissing, RowPresent, RowDeleted, RowUnreadable };

    DeviceDatabase();
    // Closes the connection; a transaction that was not committed is rolled back.
    ~DeviceDatabase();

    bool CreateConnection(const QString &dbFilePath);
    // Whether the database holds the reader's tables Shelf and ShelfContent.
    bool isReaderDatabase();
    // The folder the books are copied to; it decides the content ids of the books.
    void setDestination(const QString &destDirPath);
    // Puts the book on its author's shelf, as the file at readerPath below the destination
    // (by default the book's own path, named as the reader's file system allows). The rows
    // of one book are written together or not at all; false when they are not written.
    bool AddBookToShelf(QSharedPointer<Book> book, const QString &readerPath = QString());

    QString contentId(QSharedPointer<Book> book, const QString &readerPath) const;
    RowState shelfState(const QString &author);
    RowState contentState(const QString &author, const QString &contentId);

    // Saves a consistent copy of the database into backupFolder, as
    // KoboReader-<yyyyMMdd-HHmmss>.sqlite, and keeps the newest five copies there.
    // Must run outside a transaction.
    bool backUp(const QString &backupFolder, QString *backupPath);
    // Takes the database for writing at once, waiting a few seconds for another program
    // that holds it; *busy tells when that program did not let go.
    bool beginTransaction(bool *busy = nullptr);
    bool commit();
    void close();

    // The time written into the shelf rows: one day before now, in UTC.
    static QString shelfTimestamp(const QDateTime &now);
    // The id under which the reader knows a book copied from rootPath/relativePath
    // into destDirPath.
    static QString contentIdFor(const QString &dbFilePath, const QString &destDirPath,
                                const QString &rootPath, const QString &relativePath);

    DeviceDatabase(const DeviceDatabase &) = delete;
    DeviceDatabase &operator=(const DeviceDatabase &) = delete;

private:
    struct Statements;

    Statements *prepared();

    QSqlDatabase database;
    // Prepared on the first use of a connection and dropped with it.
    std::unique_ptr<Statements> statements;
    QString dbFilePath;
    QString destDirPath;
    ReaderPaths paths{QString(), QString()};
};

#endif
