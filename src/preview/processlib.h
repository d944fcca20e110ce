#ifndef PROCESSLIB_H
#define PROCESSLIB_H

#include <QDialog>
#include <QModelIndex>
#include <QSharedPointer>
#include <QStringList>

#include <memory>

class Book;
class DeviceDatabase;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTableWidget;
class QTreeView;
class TreeModel;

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
    bool CopyBook(QSharedPointer<Book> book);
    void layOut();
    void setTreeModel(TreeModel *model);
    void rebuild(bool keepBooks);
    bool prepareDatabase(DeviceDatabase *database);
    bool transferBooks(DeviceDatabase *database, QProgressDialog *progress);
    void finishTransfer(DeviceDatabase *database, const QString &message);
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
    QModelIndex currentIndex;
    QString srcDirPath;
    QString destDirPath;
    QString dbFilePath;
};

#endif
