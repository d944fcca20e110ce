#include "library/treemodel.h"

#include "book/book.h"
#include "library/treeitem.h"
#include "log/log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProgressDialog>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <vector>

namespace {

bool isBookRow(const QModelIndex &index)
{
    return index.parent().isValid();
}

QString displayText(const QModelIndex &index)
{
    return index.data(Qt::DisplayRole).toString();
}

// The file a book row stands for: its path below the library folder, in the row's second column.
QString bookPath(const QModelIndex &index)
{
    return displayText(index.sibling(index.row(), 1));
}

bool cancelled(QProgressDialog *progress)
{
    QCoreApplication::processEvents();
    return progress && progress->wasCanceled();
}

} // namespace

// A file of the list as it was read: the book, null when the file failed with status,
// the file's size and time, and the journal lines its reading wrote on a reading thread.
struct TreeModel::FileRead
{
    CachedBook cached;
    int status;
    Logging::CapturedLines journal;
};

// The files of one generation, taken by the reading threads in the list's order, and what
// they read, taken by the model in the same order as each becomes ready.
struct TreeModel::ReadQueue
{
    explicit ReadQueue(qsizetype count)
        : results(size_t(count))
        , ready(size_t(count), false)
    {
    }

    FileRead take(qsizetype at)
    {
        QMutexLocker locker(&mutex);
        while (!ready[size_t(at)])
            readyChanged.wait(&mutex);
        return std::move(results[size_t(at)]);
    }

    void put(qsizetype at, FileRead result)
    {
        QMutexLocker locker(&mutex);
        results[size_t(at)] = std::move(result);
        ready[size_t(at)] = true;
        readyChanged.wakeAll();
    }

    std::atomic<qsizetype> next{0};
    std::atomic<bool> stopped{false};

private:
    QMutex mutex;
    QWaitCondition readyChanged;
    std::vector<FileRead> results;
    std::vector<bool> ready;
};

TreeModel::TreeModel(QObject *parent)
    : QAbstractItemModel(parent)
    , readThreads(QThread::idealThreadCount())
{
}

TreeModel::~TreeModel()
{
    Clean(false);
}

TreeItem *TreeModel::itemAt(const QModelIndex &index) const
{
    if (index.isValid())
        return static_cast<TreeItem *>(index.internalPointer());
    return rootItem.get();
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!rootItem || !hasIndex(row, column, parent))
        return QModelIndex();
    TreeItem *child = itemAt(parent)->Child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex TreeModel::parent(const QModelIndex &index) const
{
    if (!rootItem || !index.isValid())
        return QModelIndex();
    TreeItem *parentItem = itemAt(index)->Parent();
    if (parentItem == rootItem.get())
        return QModelIndex();
    return createIndex(parentItem->Row(), 0, parentItem);
}

int TreeModel::rowCount(const QModelIndex &parent) const
{
    if (!rootItem || parent.column() > 0)
        return 0;
    return itemAt(parent)->ChildCount();
}

int TreeModel::columnCount(const QModelIndex &parent) const
{
    if (!rootItem)
        return 0;
    return itemAt(parent)->ColumnCount();
}

QVariant TreeModel::data(const QModelIndex &index, int role) const
{
    if (!rootItem || !index.isValid() || role != Qt::DisplayRole)
        return QVariant();
    return itemAt(index)->Data(index.column());
}

QVariant TreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!rootItem || orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return rootItem->Data(section);
}

Qt::ItemFlags TreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

const TreeModel::BookMap &TreeModel::bookMap() const
{
    return booksByAuthor;
}

TreeModel::BookList TreeModel::booksOf(const QString &author) const
{
    // A plain lookup: an author that is gone must not come back as an empty key.
    return booksByAuthor.value(author);
}

void TreeModel::BuildModel(const QString &rootPath, const QStringList *files, QStringList *fails,
                           bool keepBooks)
{
    // One reset around the whole rebuild, so an attached view never sees the tree half built.
    beginResetModel();
    dropTree(keepBooks);
    rootItem = std::make_unique<TreeItem>(
        QList<QVariant>{QStringLiteral("Authors"), QStringLiteral("Relative path")}, nullptr);
    GenerateModel(rootPath, files, fails, rootItem.get(), keepBooks);
    endResetModel();
}

void TreeModel::Clean(bool keepBooks)
{
    beginResetModel();
    dropTree(keepBooks);
    if (!keepBooks)
        bookCache.clear();
    endResetModel();
}

void TreeModel::dropTree(bool keepBooks)
{
    TLOG_INFO() << "Tree model clean started";
    rootItem.reset();
    if (!keepBooks)
        booksByAuthor.clear();
    TLOG_INFO() << "Tree model successfully cleaned";
}

void TreeModel::GenerateModel(const QString &rootPath, const QStringList *files, QStringList *fails,
                              TreeItem *root, bool keepBooks)
{
    TLOG_INFO() << "Generate model started";
    if (!keepBooks)
        CreateBooks(rootPath, files, fails);
    AppendItems(root);
}

void TreeModel::CreateBooks(const QString &rootPath, const QStringList *files, QStringList *fails)
{
    TLOG_INFO() << "start creating book";
    filesToRead = int(files->size());
    QHash<QString, CachedBook> cache;
    failedStatuses.clear();
    if (readThreads > 1 && files->size() > 1)
        readOnPool(rootPath, *files, fails, &cache);
    else
        readHere(rootPath, *files, fails, &cache);
    bookCache = cache;
    TLOG_INFO() << "all book successfully created";
}

void TreeModel::readHere(const QString &rootPath, const QStringList &files, QStringList *fails,
                         QHash<QString, CachedBook> *cache)
{
    for (qsizetype done = 0; done < files.size(); ++done) {
        if (buildProgress && !buildProgress(int(done), int(files.size())))
            return;
        addRead(files.at(done), readFile(rootPath, files.at(done), bookCache), fails, cache);
    }
}

// Books are independent of one another: the reading threads read them ahead, the disk's
// waits of one overlapping the parsing of another, while the model takes each in the
// list's order, so that the tree, the fails and the journal come out as from one thread.
void TreeModel::readOnPool(const QString &rootPath, const QStringList &files, QStringList *fails,
                           QHash<QString, CachedBook> *cache)
{
    ReadQueue queue(files.size());
    // A copy the reading threads share while the model's own may change under a progress
    // callback's events.
    const QHash<QString, CachedBook> known = bookCache;
    QThreadPool pool;
    pool.setMaxThreadCount(readThreads);
    for (int thread = 0; thread < readThreads; ++thread)
        pool.start([&]() { readQueued(&queue, rootPath, files, known); });
    for (qsizetype done = 0; done < files.size(); ++done) {
        if (buildProgress && !buildProgress(int(done), int(files.size())))
            break;
        addRead(files.at(done), queue.take(done), fails, cache);
    }
    // The pool waits for its threads when it goes; they take no new file after this.
    queue.stopped = true;
}

// Runs on a reading thread, taking files until there are none left or the build stopped.
void TreeModel::readQueued(ReadQueue *queue, const QString &rootPath, const QStringList &files,
                           const QHash<QString, CachedBook> &known)
{
    for (qsizetype at = queue->next++; at < files.size() && !queue->stopped; at = queue->next++) {
        Logging::CapturedLines journal;
        Logging::LogHub::setCapture(&journal);
        FileRead result = readFile(rootPath, files.at(at), known);
        Logging::LogHub::setCapture(nullptr);
        result.journal = std::move(journal);
        queue->put(at, std::move(result));
    }
}

// The book as read before when its file has not changed since, else read anew, its author
// read too; no book when the file cannot be read as one. Books that failed are always
// tried again. Touches nothing of the model: it runs on the reading threads.
TreeModel::FileRead TreeModel::readFile(const QString &rootPath, const QString &file,
                                        const QHash<QString, CachedBook> &known)
{
    // Taken before reading, so that a file changing while it is read is read again next time.
    const QFileInfo info(rootPath + QLatin1Char('/') + file);
    FileRead result{{nullptr, info.size(), info.lastModified()}, Book::StatusOk, {}};
    const auto found = known.constFind(file);
    if (found != known.cend() && found->book->RootPath() == rootPath && found->size == result.cached.size
        && found->modified == result.cached.modified) {
        result.cached.book = found->book;
        return result;
    }
    const auto book = QSharedPointer<Book>::create();
    result.status = book->Initialize(file, rootPath);
    if (result.status == Book::StatusOk) {
        // The package document is parsed here, on the reading thread, rather than when the
        // model groups the book by its author.
        book->Author();
        result.cached.book = book;
    }
    return result;
}

void TreeModel::addRead(const QString &file, const FileRead &result, QStringList *fails,
                        QHash<QString, CachedBook> *cache)
{
    Logging::LogHub::global().dispatchAll(result.journal);
    if (!result.cached.book) {
        failedStatuses.insert(file, result.status);
        TLOG_ERROR() << "book->Initialize fails";
        fails->append(file);
        return;
    }
    cache->insert(file, result.cached);
    booksByAuthor[result.cached.book->Author()].append(result.cached.book);
}

void TreeModel::AppendItems(TreeItem *root)
{
    TLOG_INFO() << "start append item in model";
    for (auto it = booksByAuthor.cbegin(); it != booksByAuthor.cend(); ++it) {
        auto *authorItem = new TreeItem({it.key(), QString()}, root);
        root->AppendChild(authorItem);
        for (const QSharedPointer<Book> &book : it.value())
            authorItem->AppendChild(new TreeItem({book->Title(), book->RelativePath()}, authorItem));
        // Thousands of books take a while to file, each title read and logged.
        if (buildProgress)
            buildProgress(filesToRead, filesToRead);
    }
    TLOG_INFO() << "All items have been appended";
}

int TreeModel::failureStatus(const QString &file) const
{
    return failedStatuses.value(file, Book::StatusOk);
}

void TreeModel::setBuildProgress(const BuildProgress &progress)
{
    buildProgress = progress;
}

void TreeModel::setReadThreads(int count)
{
    readThreads = qMax(1, count);
}

int TreeModel::ChangeItem(const QModelIndex *index, const QString &newAuthor, const QString &newTitle,
                          QProgressDialog *progress)
{
    TLOG_INFO() << "Start tree item change";
    if (!index || !index->isValid()) {
        TLOG_ERROR() << "!index || !index->isValid()";
        return ItemInvalid;
    }
    if (cancelled(progress))
        return ItemCancelled;

    const QString rowText = displayText(index->sibling(index->row(), 0));
    if (isBookRow(*index)) {
        TLOG_INFO() << "BOOK change start";
        return changeBook(displayText(index->parent()), bookPath(*index), newAuthor, newTitle);
    }
    TLOG_INFO() << "Author change start";
    return changeAuthor(rowText, newAuthor, progress);
}

int TreeModel::changeBook(const QString &author, const QString &path, const QString &newAuthor,
                          const QString &newTitle)
{
    // A row stands for one file: another book of the same title is never changed instead.
    for (const QSharedPointer<Book> &book : booksOf(author)) {
        if (book->RelativePath() != path)
            continue;
        QByteArray opf;
        if (book->ChangeTagData(Book::TagTitle, newTitle, book->ContentOpf(), &opf) != Book::StatusOk
            || book->ChangeTagData(Book::TagCreator, newAuthor, opf, &opf) != Book::StatusOk) {
            TLOG_ERROR() << "Tag bookname and author name was not changed";
            continue;
        }
        if (book->ReplaceContentOpf(opf) == Book::StatusOk)
            return ItemDone;
        TLOG_ERROR() << "file was not replaced";
    }
    return ItemInvalid;
}

int TreeModel::changeAuthor(const QString &author, const QString &newAuthor, QProgressDialog *progress)
{
    bool failed = false;
    int changed = 0;
    int done = 0;
    for (const QSharedPointer<Book> &book : booksOf(author)) {
        QByteArray opf;
        if (book->ChangeTagData(Book::TagCreator, newAuthor, book->ContentOpf(), &opf) != Book::StatusOk) {
            failed = true;
            TLOG_ERROR() << "Tag authorname was not changed for book - '" << book->RelativePath() << "'";
        } else if (book->ReplaceContentOpf(opf) != Book::StatusOk) {
            failed = true;
            TLOG_ERROR() << "file was not replaced";
        } else {
            ++changed;
        }
        if (progress) {
            progress->setLabelText(tr(" %1  book has been changed ...").arg(changed));
            progress->setValue(++done);
        }
        if (cancelled(progress))
            return ItemCancelled;
    }
    return failed ? ItemDoneWithErrors : ItemDone;
}

int TreeModel::DeleteItem(const QModelIndex *index)
{
    TLOG_INFO() << "Start tree item delete";
    if (!index || !index->isValid()) {
        TLOG_ERROR() << "!index || !index->isValid()";
        return ItemInvalid;
    }
    const QString rowText = displayText(index->sibling(index->row(), 0));
    if (isBookRow(*index))
        return deleteBook(displayText(index->parent()), bookPath(*index));
    TLOG_INFO() << "Author delete start";
    if (!booksByAuthor.contains(rowText)) {
        TLOG_ERROR() << "Author not found - " << rowText;
        return ItemDoneWithErrors;
    }
    booksByAuthor.remove(rowText);
    TLOG_INFO() << "Author deleted - " << rowText;
    return ItemDone;
}

int TreeModel::deleteBook(const QString &author, const QString &path)
{
    // A row that matches no book deletes nothing and is not an error.
    auto found = booksByAuthor.find(author);
    if (found == booksByAuthor.end())
        return ItemDone;
    BookList &books = found.value();
    for (int i = 0; i < books.size(); ++i) {
        if (books.at(i)->RelativePath() == path) {
            books.remove(i);
            TLOG_INFO() << "Book deleted from tree";
            break;
        }
    }
    return ItemDone;
}
