#ifndef TRANSFERPLAN_H
#define TRANSFERPLAN_H

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>

class Book;
class BookCopier;
class DeviceDatabase;

// What a transfer will do, worked out before anything is written: for every book whether
// it is copied, already on the reader, on the reader in another version that the reader
// keeps, or refused and why; and what that means for the reader's shelves and space.
// The run carries out the plan's items, so that it does what the user saw.
struct TransferPlan
{
    using BookMap = QMap<QString, QVector<QSharedPointer<Book>>>;

    enum Action { Copy, Present, Kept, Refused };

    struct Item
    {
        QSharedPointer<Book> book;
        Action action = Copy;
        // Below the destination folder, named as on the reader.
        QString landingPath;
        QString reason;
        qint64 size = 0;
    };

    struct Rename
    {
        QString from;
        QString to;
    };

    // Why nothing may be transferred from this database to this destination; empty when
    // the transfer may go ahead.
    static QString obstacle(DeviceDatabase *database, const QString &dbFilePath, const QString &destDirPath);
    // Reads the library, the destination and the database; writes nothing.
    static TransferPlan make(const BookMap &books, const QString &srcDirPath, const QString &destDirPath,
                             BookCopier *copier, DeviceDatabase *database);
    // Does what the item says; false with *reason when the book could not be put on the reader.
    static bool carryOut(const Item &item, const QString &srcDirPath, BookCopier *copier,
                         DeviceDatabase *database, QString *reason);

    int count(Action action) const;
    // How much more space the copies need than the reader has; 0 when they fit.
    qint64 shortfall() const;
    bool nothingToWrite() const;

    QList<Item> items;
    QList<Rename> renames;
    QStringList newShelves;
    QStringList revivedShelves;
    int booksOnExistingShelves = 0;
    int booksWithoutAuthor = 0;
    int rowsToWrite = 0;
    // The space the copies take on the reader, whole clusters counted.
    qint64 bytesToCopy = 0;
    // -1 when the reader's free space is not known.
    qint64 bytesFree = -1;
};

#endif
