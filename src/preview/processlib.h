#ifndef PROCESSLIB_H
#define PROCESSLIB_H

#include <QDialog>
#include <QHash>
#include <QModelIndex>
#include <QSharedPointer>
#include <QStringList>

#include <memory>

class BookCopier;
class Book;
class DeviceDatabase;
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
    ProcessLib(const QString &srcDirPath, const QString &destDirPath, const QString &dbFilePath,
               const QStringList &bookFiles, QWidget *parent = nullptr);
    ~ProcessLib() override;

private slots:
    void CreateShelves();
    void EditInfo(const QModelIndex &);
    void ApplyEditInfo();
    void ShowChangeDlg();
    void DeleteTreeItemAction();

private:
    void CreateFailsTable();
    void FillFailsTable(const QStringList &fails);
    void layOut();
    void setTreeModel(TreeModel *model);
    void rebuild(bool keepBooks);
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

    QTreeView *bookTree;
    std::unique_ptr<TreeModel> treeModel;
    QTableWidget *failsTable = nullptr;
    QPushButton *transferButton = nullptr;
    QLineEdit *authorEdit = nullptr;
    QLineEdit *titleEdit = nullptr;
    QDialog *editDialog = nullptr;
    QStringList bookFiles;
    QStringList failedBooks;
    // Why each book of the last transfer failed, by its path.
    QHash<QString, QString> failReasons;
    QModelIndex currentIndex;
    QString srcDirPath;
    QString destDirPath;
    QString dbFilePath;
};

#endif
