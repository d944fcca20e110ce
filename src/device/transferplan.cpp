/*
 * Works out a TransferPlan in two passes and carries out its items one at a time. make first gives
 * each book its reader name and refuses the books that are gone, that the copier rejects, or that
 * clash. It then compares each remaining book with the destination and counts the shelf rows to
 * write from the database's row states, asking once per author for the shelf. carryOut copies a
 * book's file before writing its rows, and removes a fresh copy whose rows failed.
 */
#include "device/transferplan.h"

#include "book/book.h"
#include "device/bookcopier.h"
#include "device/devicedatabase.h"
#include "device/readerpaths.h"
#include "log/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TransferPlan", text);
}

// Rounds up to whole clusters: 5000 bytes with 4096-byte clusters give (5000 + 4095) / 4096 * 4096
// = 8192. A cluster size of 0 or less leaves the size as it is.
qint64 clusters(qint64 size, qint64 clusterSize)
{
    return clusterSize > 0 ? (size + clusterSize - 1) / clusterSize * clusterSize : size;
}

// Books that the reader's file system would take for one file are refused all: which of
// them the reader should get is the user's choice.
void refuseClashes(QList<TransferPlan::Item> *items)
{
    // Every item goes into its key's group, refused ones included, so a book refused for another
    // reason still makes the books it clashes with refused. Each of them names the other paths of
    // its group.
    QHash<QString, QStringList> pathsByKey;
    for (const TransferPlan::Item &item : std::as_const(*items))
        pathsByKey[BookCopier::clashKey(item.landingPath)].append(item.book->RelativePath());
    for (TransferPlan::Item &item : *items) {
        QStringList others = pathsByKey.value(BookCopier::clashKey(item.landingPath));
        if (item.action == TransferPlan::Refused || others.size() < 2)
            continue;
        others.removeOne(item.book->RelativePath());
        item.action = TransferPlan::Refused;
        item.reason = tr("would be the same file on the reader as %1").arg(others.join(QLatin1String(", ")));
    }
}

} // namespace

QString TransferPlan::obstacle(DeviceDatabase *database, const QString &dbFilePath,
                               const QString &destDirPath)
{
    // The checks run in this order and the first that fails is the one reported.
    if (!database->isReaderDatabase())
        return tr("%1 is not a reader's database: it has no Shelf or ShelfContent table.").arg(dbFilePath);
    if (destDirPath.isEmpty() || !QFileInfo(destDirPath).isDir())
        return tr("The destination folder %1 does not exist.").arg(destDirPath);
    if (ReaderPaths(dbFilePath, destDirPath).destinationOutside())
        return tr("The destination folder %1 is not on the reader whose database is %2: the reader would not "
                  "find "
                  "the books there.")
            .arg(destDirPath, dbFilePath);
    if (QStorageInfo(destDirPath).isReadOnly())
        return tr("The reader's storage at %1 is read-only (readers mount it so after an error of its file "
                  "system).")
            .arg(QDir::toNativeSeparators(destDirPath));
    return QString();
}

TransferPlan TransferPlan::make(const BookMap &books, const QString &srcDirPath, const QString &destDirPath,
                                BookCopier *copier, DeviceDatabase *database)
{
    TransferPlan plan;
    for (const QVector<QSharedPointer<Book>> &authorBooks : books) {
        for (const QSharedPointer<Book> &book : authorBooks) {
            Item item;
            item.book = book;
            // A source that no longer exists gives size 0 and is refused just below with its own
            // reason.
            const QFileInfo source(srcDirPath + QLatin1Char('/') + book->RelativePath());
            item.size = source.size();
            item.landingPath = BookCopier::readerPath(book->RelativePath());
            if (item.landingPath != book->RelativePath())
                plan.renames.append({book->RelativePath(), item.landingPath});
            item.reason = source.isFile() ? BookCopier::refusal(item.landingPath, item.size)
                                          : tr("no longer in the library folder");
            if (!item.reason.isEmpty())
                item.action = Refused;
            plan.items.append(item);
        }
    }
    // Clashes are judged on the reader names, before the copier turns them into landing paths.
    refuseClashes(&plan.items);

    const QStorageInfo storage(destDirPath);
    // Some file systems (FAT through FUSE among them) report no size at all: their free
    // space is unknown, not zero.
    plan.bytesFree = storage.isValid() && storage.bytesTotal() > 0 ? storage.bytesAvailable() : -1;
    // Holds each author's shelf state, so the database is asked once per author.
    QHash<QString, DeviceDatabase::RowState> shelves;
    for (Item &item : plan.items) {
        if (item.action == Refused)
            continue;
        // The landing path stored here is the one that carryOut copies to and writes rows for.
        item.landingPath = copier->landingPath(item.landingPath);
        switch (
            copier->compare(srcDirPath + QLatin1Char('/') + item.book->RelativePath(), item.landingPath)) {
        case BookCopier::NotThere:
            item.action = Copy;
            // Only copies take space; Present and Kept books add nothing.
            plan.bytesToCopy += clusters(item.size, storage.blockSize());
            break;
        case BookCopier::Same:
            item.action = Present;
            break;
        case BookCopier::Different:
            item.action = Kept;
            break;
        }
        const QString author = item.book->Author();
        // Counts only books that are not refused; an author of blanks counts as none.
        if (author.trimmed().isEmpty())
            ++plan.booksWithoutAuthor;
        if (!shelves.contains(author))
            shelves.insert(author, database->shelfState(author));
        const DeviceDatabase::RowState shelf = shelves.value(author);
        const bool onShelf = database->contentState(author, database->contentId(item.book, item.landingPath))
            == DeviceDatabase::RowPresent;
        // A book already on a present shelf needs no row; any other book, even Present or Kept,
        // adds one to rowsToWrite.
        if (onShelf && shelf == DeviceDatabase::RowPresent)
            continue;
        ++plan.rowsToWrite;
        if (shelf == DeviceDatabase::RowMissing && !plan.newShelves.contains(author))
            plan.newShelves.append(author);
        else if (shelf == DeviceDatabase::RowDeleted && !plan.revivedShelves.contains(author))
            plan.revivedShelves.append(author);
        // Any shelf state but RowMissing counts here, deleted and unreadable ones included.
        if (!onShelf && shelf != DeviceDatabase::RowMissing)
            ++plan.booksOnExistingShelves;
    }
    return plan;
}

bool TransferPlan::carryOut(const Item &item, const QString &srcDirPath, BookCopier *copier,
                            DeviceDatabase *database, QString *reason)
{
    const QString relativePath = item.book->RelativePath();
    // A refused item writes nothing and passes its planned reason on.
    if (item.action == Refused) {
        TLOG_ERROR() << "Transfer on kobo fail for book" << relativePath << item.reason;
        *reason = item.reason;
        return false;
    }
    // The file first, its shelf rows after: a book whose copy failed has no row.
    if (item.action == Copy
        && !copier->CopyBook(srcDirPath + QLatin1Char('/') + relativePath, item.landingPath, reason)) {
        TLOG_ERROR() << "Transfer on kobo fail for book" << relativePath << *reason;
        return false;
    }
    // Present and Kept books reach this too and get their rows without a copy.
    if (database->AddBookToShelf(item.book, item.landingPath))
        return true;
    TLOG_ERROR() << "Insert in sqlite fail for book" << relativePath;
    *reason = tr("its shelf could not be written in the reader's database");
    // Only a file this call copied is removed; a file that was already on the reader stays.
    if (item.action == Copy)
        QFile::remove(copier->destination() + QLatin1Char('/') + item.landingPath);
    return false;
}

int TransferPlan::count(Action action) const
{
    int number = 0;
    for (const Item &item : items)
        number += item.action == action ? 1 : 0;
    return number;
}

qint64 TransferPlan::shortfall() const
{
    // An unknown free space (-1) gives 0; e.g. 10 MB to copy with 4 MB free gives 6 MB.
    return bytesFree >= 0 && bytesToCopy > bytesFree ? bytesToCopy - bytesFree : 0;
}

bool TransferPlan::nothingToWrite() const
{
    return count(Copy) == 0 && rowsToWrite == 0;
}
