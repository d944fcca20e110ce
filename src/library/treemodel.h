#ifndef TREEMODEL_H
#define TREEMODEL_H

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class Book;
class QProgressDialog;
class TreeItem;

// The library as a read-only two-level tree: authors, and under each author the
// titles and paths of their books. The model owns the books, grouped by author;
// the item tree is rebuilt from that map whenever it changes.
class TreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    using BookList = QVector<QSharedPointer<Book>>;
    using BookMap = QMap<QString, BookList>;

    // Results of ChangeItem and DeleteItem.
    enum ItemResult { ItemInvalid = -1, ItemDone = 0, ItemDoneWithErrors = 1, ItemCancelled = 2 };

    explicit TreeModel(QObject *parent = nullptr);
    ~TreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The books by author, in the order the tree shows them.
    const BookMap &bookMap() const;

    // Reads every file of *files (unless keepBooks) and rebuilds the tree; files that
    // cannot be read as books are appended to *fails.
    void BuildModel(const QString &rootPath, const QStringList *files, QStringList *fails, bool keepBooks);
    void Clean(bool keepBooks);

    int ChangeItem(const QModelIndex *index, const QString &newAuthor, const QString &newTitle,
                   QProgressDialog *progress);
    int DeleteItem(const QModelIndex *index);

    // The book status code with which a file of the last generation failed to be read.
    int failureStatus(const QString &file) const;

    // Told how many files the next generations have read, before each file; reading stops
    // when it answers false. While the tree is then filled it is told (total, total) after
    // each author, so that a long filling can let events run; its answer is not asked then.
    using BuildProgress = std::function<bool(int done, int total)>;
    void setBuildProgress(const BuildProgress &progress);

    // How many threads read the books of a generation, by default as many as there are
    // cores; with 1 they are read on the calling thread. The tree, the fails and the journal
    // are the same either way.
    void setReadThreads(int count);

private:
    void dropTree(bool keepBooks);
    void GenerateModel(const QString &rootPath, const QStringList *files, QStringList *fails, TreeItem *root,
                       bool keepBooks);
    void CreateBooks(const QString &rootPath, const QStringList *files, QStringList *fails);
    void AppendItems(TreeItem *root);
    TreeItem *itemAt(const QModelIndex &index) const;
    BookList booksOf(const QString &author) const;
    int changeBook(const QString &author, const QString &path, const QString &newAuthor,
                   const QString &newTitle);
    int changeAuthor(const QString &author, const QString &newAuthor, QProgressDialog *progress);
    int deleteBook(const QString &author, const QString &path);

    // A book kept in the cache of books read, with its file's size and time when it was read.
    struct CachedBook
    {
        QSharedPointer<Book> book;
        qint64 size;
        QDateTime modified;
    };

    struct FileRead;
    struct ReadQueue;

    static FileRead readFile(const QString &rootPath, const QString &file,
                             const QHash<QString, CachedBook> &known);
    static void readQueued(ReadQueue *queue, const QString &rootPath, const QStringList &files,
                           const QHash<QString, CachedBook> &known);
    void readHere(const QString &rootPath, const QStringList &files, QStringList *fails,
                  QHash<QString, CachedBook> *cache);
    void readOnPool(const QString &rootPath, const QStringList &files, QStringList *fails,
                    QHash<QString, CachedBook> *cache);
    void addRead(const QString &file, const FileRead &result, QStringList *fails,
                 QHash<QString, CachedBook> *cache);

    std::unique_ptr<TreeItem> rootItem;
    BookMap booksByAuthor;
    // Every book read by the last generation, by its path below the library folder, so
    // that a rebuild reads again only the files that changed since. Deleting a book from
    // the tree leaves it here: a rebuild from the files brings it back.
    QHash<QString, CachedBook> bookCache;
    QHash<QString, int> failedStatuses;
    BuildProgress buildProgress;
    // The number of files the current generation reads, as its progress tells them.
    int filesToRead = 0;
    int readThreads;
};

#endif
