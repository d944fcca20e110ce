#ifndef PROCESSLIB_H
#define PROCESSLIB_H

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>

#include <memory>

class BookCopier;
class Book;
class DeviceDatabase;
class LibraryFilterModel;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTableWidget;
class QTreeView;
class TreeModel;
struct TransferPlan;

// The library preview: the books by author, the files that could not be read, editing
// a book's or an author's metadata inside the EPUB files, and the transfer to the reader.
class ProcessLib : public QDialog
{
    Q_OBJECT

public:
    // The books of leftOut, paths below srcDirPath, are not shown: an earlier preview of
    // the same search left them out.
    ProcessLib(const QString &srcDirPath, const QString &destDirPath, const QString &dbFilePath,
               const QStringList &bookFiles, const QStringList &leftOut = QStringList(),
               QWidget *parent = nullptr);
    ~ProcessLib() override;

    // False when the user cancelled reading the books: there is nothing to show then.
    bool isBuilt() const;
    // The books left out with "Delete from tree", by their paths below srcDirPath.
    QStringList leftOutBooks() const;

private slots:
    void CreateShelves();
    void EditInfo(const QModelIndex &);
    void ApplyEditInfo();
    void ShowChangeDlg();
    void DeleteTreeItemAction();

private:
    void CreateFailsTable();
    void FillFailsTable(const QStringList &fails);
    // An author row (empty path) or a book row, told by what stays true through a rebuild.
    struct RowKey
    {
        QString author;
        QString path;
    };

    void layOut();
    void fitToScreen();
    bool buildTree();
    QStringList booksToRead() const;
    void filterTree(const QString &text);
    QModelIndex sourceIndex(const QModelIndex &viewIndex) const;
    RowKey rowKey(const QModelIndex &source) const;
    QModelIndex sourceRow(const RowKey &key) const;
    QSet<QString> expandedAuthors() const;
    QList<QPersistentModelIndex> chosenRows() const;
    RowKey neighbourOf(const QList<QPersistentModelIndex> &rows) const;
    QStringList booksOfRow(const QModelIndex &source) const;
    void rebuild(bool keepBooks, const QList<RowKey> &targets, const QSet<QString> &expanded);
    void restorePlace(const QList<RowKey> &targets, const QSet<QString> &expanded, int scroll);
    // What the user learns of a transfer run's end: the books by what became of them.
    struct Tally
    {
        int copied = 0;
        int present = 0;
        int kept = 0;
        int failed = 0;
    };

    QString failReason(const QString &file) const;
    void refuseTransfer(const QString &why);
    bool prepareDatabase(DeviceDatabase *database);
    bool transferBooks(const TransferPlan &plan, BookCopier *copier, DeviceDatabase *database,
                       QProgressDialog *progress, Tally *tally);
    void finishTransfer(BookCopier *copier, DeviceDatabase *database, bool writing, const QString &message,
                        const Tally &tally);
    std::unique_ptr<QProgressDialog> makeProgress(const QString &title);
    static QString changeOutcome(int result);

    QTreeView *bookTree;
    std::unique_ptr<TreeModel> treeModel;
    LibraryFilterModel *filterModel = nullptr;
    QLineEdit *filterEdit = nullptr;
    QLabel *statusLine = nullptr;
    QTableWidget *failsTable = nullptr;
    QPushButton *transferButton = nullptr;
    QLineEdit *authorEdit = nullptr;
    QLineEdit *titleEdit = nullptr;
    QDialog *editDialog = nullptr;
    QStringList bookFiles;
    QStringList failedBooks;
    // Why each book of the last transfer failed, by its path.
    QHash<QString, QString> failReasons;
    QStringList leftOut;
    bool built = false;
    // The row the actions act on: the view's current row, in treeModel. Persistent, so
    // that it turns invalid when a rebuild takes the row away.
    QPersistentModelIndex currentIndex;
    QString srcDirPath;
    QString destDirPath;
    QString dbFilePath;
};

#endif
