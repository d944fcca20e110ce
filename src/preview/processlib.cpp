#include "preview/processlib.h"

#include "book/book.h"
#include "device/devicedatabase.h"
#include "library/treemodel.h"
#include "log/log.h"
#include "preview/filetable.h"
#include "preview/progresspacer.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <unistd.h>
#endif

namespace {

// Copies the file's bytes from one open file to the other: inside the kernel where the
// system offers it, else through a buffer.
bool copyBytes(QFile *in, QFile *out)
{
#ifdef Q_OS_LINUX
    for (;;) {
        const ssize_t copied = copy_file_range(in->handle(), nullptr, out->handle(), nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied < 0)
            break;
    }
    // Some file systems cannot copy this way; the bytes copied so far stay, and the
    // rest goes through the buffer from where the copy stopped.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    const off_t done = lseek(in->handle(), 0, SEEK_CUR);
    if (done < 0 || !in->seek(done) || !out->seek(lseek(out->handle(), 0, SEEK_CUR)))
        return false;
#endif
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 count;
    while ((count = in->read(buffer.data(), buffer.size())) > 0) {
        if (out->write(buffer.constData(), count) != count)
            return false;
    }
    return count == 0;
}

// Copies into a temporary file beside the target and gives it the book's name only
// when the copy is whole, so a full or unplugged reader never keeps half a book.
bool copyWhole(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const QFileInfo targetInfo(target);
    QFile out(targetInfo.path() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".part"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    bool ok = copyBytes(&in, &out);
    out.close();
    ok = ok && out.error() == QFileDevice::NoError && QFile::rename(out.fileName(), target);
    if (!ok)
        out.remove();
    return ok;
}

} // namespace

ProcessLib::ProcessLib(const QString &srcDirPath, const QString &destDirPath, const QString &dbFilePath,
                       const QStringList &bookFiles, QWidget *parent)
    : QDialog(parent)
    , bookFiles(bookFiles)
    , srcDirPath(srcDirPath)
    , destDirPath(destDirPath)
    , dbFilePath(dbFilePath)
{
    bookTree = new QTreeView(this);
    bookTree->setObjectName(QStringLiteral("bookTree"));
    bookTree->setWordWrap(true);
    treeModel = std::make_unique<TreeModel>();
    treeModel->BuildModel(srcDirPath, &this->bookFiles, &failedBooks, false);
    setTreeModel(treeModel.get());
    CreateFailsTable();
    FillFailsTable(failedBooks);
    connect(bookTree, &QTreeView::clicked, this, &ProcessLib::EditInfo);
    layOut();
}

ProcessLib::~ProcessLib()
{
    // The view goes with the dialog's widgets, after the model; let it forget the model first.
    bookTree->setModel(nullptr);
}

void ProcessLib::layOut()
{
    auto *treeRow = new QHBoxLayout;
    treeRow->addWidget(bookTree);
    bookTree->header()->setDefaultSectionSize(300);
    bookTree->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *editAction = new QAction(QStringLiteral("Edit in file"), this);
    auto *deleteAction = new QAction(QStringLiteral("Delete from tree"), this);
    bookTree->addAction(editAction);
    bookTree->addAction(deleteAction);
    connect(editAction, &QAction::triggered, this, &ProcessLib::ShowChangeDlg);
    connect(deleteAction, &QAction::triggered, this, &ProcessLib::DeleteTreeItemAction);

    auto *failsGroup = new QGroupBox(QStringLiteral("Fails book"), this);
    auto *failsGroupLayout = new QHBoxLayout(failsGroup);
    failsGroupLayout->addWidget(failsTable);
    failsGroup->setMinimumWidth(775);
    failsGroup->setMaximumHeight(150);
    auto *failsRow = new QHBoxLayout;
    failsRow->addStretch(1);
    failsRow->addWidget(failsGroup);

    auto *closeButton = new QPushButton(tr("Close"), this);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    transferButton = new QPushButton(tr("-->Transfer to Kobo<-- "), this);
    transferButton->setObjectName(QStringLiteral("transferButton"));
    connect(transferButton, &QPushButton::clicked, this, &ProcessLib::CreateShelves);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(transferButton);
    buttonRow->addWidget(closeButton);

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->addLayout(treeRow);
    mainLayout->setAlignment(treeRow, Qt::AlignTop);
    mainLayout->addLayout(failsRow);
    mainLayout->addLayout(buttonRow);

    setFixedSize(800, 650);
    setWindowTitle(tr("Book lib preview"));
}

void ProcessLib::setTreeModel(TreeModel *model)
{
    // A view does not delete the selection model it made for the previous model.
    QItemSelectionModel *previous = bookTree->selectionModel();
    bookTree->setModel(model);
    delete previous;
}

void ProcessLib::CreateFailsTable()
{
    failsTable = FileTable::create(this);
    failsTable->setObjectName(QStringLiteral("failsTable"));
}

void ProcessLib::FillFailsTable(const QStringList &fails)
{
    failsTable->setRowCount(fails.size());
    failsTable->setColumnCount(2);
    for (int i = 0; i < fails.size(); ++i) {
        QCoreApplication::processEvents();
        const qint64 size = QFileInfo(srcDirPath + QLatin1Char('/') + fails.at(i)).size();
        FileTable::setRow(failsTable, i, fails.at(i), size);
    }
}

void ProcessLib::EditInfo(const QModelIndex &index)
{
    currentIndex = index;
}

void ProcessLib::ShowChangeDlg()
{
    if (!currentIndex.isValid())
        return;
    delete editDialog;
    editDialog = new QDialog(this);
    authorEdit = new QLineEdit(editDialog);
    authorEdit->setObjectName(QStringLiteral("authorEdit"));
    titleEdit = new QLineEdit(editDialog);
    titleEdit->setObjectName(QStringLiteral("titleEdit"));

    auto *fields = new QVBoxLayout;
    fields->addWidget(authorEdit);
    if (currentIndex.parent().isValid()) {
        authorEdit->setText(currentIndex.parent().data().toString());
        titleEdit->setText(currentIndex.siblingAtColumn(0).data().toString());
        fields->addWidget(titleEdit);
    } else {
        authorEdit->setText(currentIndex.siblingAtColumn(0).data().toString());
        titleEdit->hide();
    }

    auto *cancelButton = new QPushButton(tr("Cancel"), editDialog);
    auto *okButton = new QPushButton(tr("Ok"), editDialog);
    connect(cancelButton, &QPushButton::clicked, editDialog, &QDialog::close);
    connect(okButton, &QPushButton::clicked, this, &ProcessLib::ApplyEditInfo);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto *layout = new QGridLayout(editDialog);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addLayout(fields, 2, 0, 1, 4);
    layout->addLayout(buttons, 3, 0, 1, 4);
    editDialog->setFixedSize(400, 200);
    editDialog->setModal(true);
    editDialog->exec();
}

std::unique_ptr<QProgressDialog> ProcessLib::makeProgress(const QString &title)
{
    auto progress = std::make_unique<QProgressDialog>(this);
    progress->setModal(true);
    progress->setCancelButtonText(tr("&Cancel"));
    progress->setRange(0, 0);
    progress->setMinimumWidth(400);
    progress->setMaximumWidth(600);
    progress->setWindowTitle(title);
    progress->show();
    return progress;
}

void ProcessLib::ApplyEditInfo()
{
    if (editDialog)
        editDialog->close();
    if (!currentIndex.isValid())
        return;
    const QString author = authorEdit->text();
    const QString title = titleEdit->text();
    if (author.isEmpty()) {
        QMessageBox::warning(this, tr("Change info"), tr("Fields  not be empty"));
        return;
    }

    std::unique_ptr<QProgressDialog> progress = makeProgress(tr("Change proccess..."));
    const int result = treeModel->ChangeItem(&currentIndex, author, title, progress.get());
    switch (result) {
    case TreeModel::ItemInvalid:
        QMessageBox::warning(this, tr("Change info"), tr("Error : info was not changed"));
        break;
    case TreeModel::ItemDone:
        QMessageBox::information(this, tr("Change info"), tr("Information has been successfully changed"));
        break;
    case TreeModel::ItemDoneWithErrors:
        QMessageBox::information(this, tr("Change info"), tr("Operation completed with error"));
        break;
    case TreeModel::ItemCancelled:
        QMessageBox::information(this, tr("Change info"), tr("Proccess stoped"));
        break;
    }
    rebuild(false);
    progress->hide();
}

void ProcessLib::DeleteTreeItemAction()
{
    if (!currentIndex.isValid())
        return;
    const int result = treeModel->DeleteItem(&currentIndex);
    switch (result) {
    case TreeModel::ItemInvalid:
        QMessageBox::warning(this, tr("Change info"), tr("Error : Item was not deleted"));
        break;
    case TreeModel::ItemDone:
        QMessageBox::information(this, tr("Change info"), tr("Item has been successfully deleted"));
        break;
    case TreeModel::ItemDoneWithErrors:
        QMessageBox::information(this, tr("Change info"), tr("Operation completed with error"));
        break;
    }
    rebuild(true);
}

void ProcessLib::rebuild(bool keepBooks)
{
    currentIndex = QModelIndex();
    setTreeModel(nullptr);
    bookTree->reset();
    failedBooks.clear();
    treeModel->BuildModel(srcDirPath, &bookFiles, &failedBooks, keepBooks);
    setTreeModel(treeModel.get());
    FillFailsTable(failedBooks);
    transferButton->setEnabled(treeModel->rowCount(QModelIndex()) > 0);
}

void ProcessLib::CreateShelves()
{
    DeviceDatabase database;
    failedBooks.clear();
    if (!database.CreateConnection(dbFilePath)) {
        TLOG_ERROR() << "Create connection fail";
        return;
    }
    database.SetDestination(destDirPath);
    if (!prepareDatabase(&database))
        return;

    std::unique_ptr<QProgressDialog> progress = makeProgress(tr("Transfer proccess..."));
    const bool finished = transferBooks(&database, progress.get());
    finishTransfer(&database, finished ? tr("Proccess finished") : tr("Proccess was stopped"));
}

bool ProcessLib::prepareDatabase(DeviceDatabase *database)
{
    // Nothing is written before a copy of the reader's database is safe on this computer.
    const QString backupFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/Log/backups");
    if (!database->BackUp(backupFolder, nullptr)) {
        QMessageBox::warning(this, tr("Fill libs"),
                             tr("The reader's database could not be backed up, so nothing was transferred."));
        return false;
    }
    if (!database->BeginTransaction()) {
        QMessageBox::warning(
            this, tr("Fill libs"),
            tr("The reader's database could not be opened for writing, so nothing was transferred."));
        return false;
    }
    return true;
}

bool ProcessLib::transferBooks(DeviceDatabase *database, QProgressDialog *progress)
{
    int transferred = 0;
    int left = 0;
    const TreeModel::BookMap books = treeModel->BooksByAuthor();
    for (const TreeModel::BookList &authorBooks : books)
        left += authorBooks.size();
    ProgressPacer pacer;
    for (const TreeModel::BookList &authorBooks : books) {
        for (const QSharedPointer<Book> &book : authorBooks) {
            if (database->AddBookToShelf(book)) {
                if (!CopyBook(book))
                    TLOG_ERROR() << "Transfer on kobo fail for book" << book->RelativePath();
                ++transferred;
            } else {
                TLOG_ERROR() << "Insert in sqlite fail for book" << book->RelativePath();
                failedBooks.append(book->RelativePath());
            }
            if (pacer.due(--left == 0)) {
                progress->setLabelText(tr(" %1  book has been transfered ...").arg(transferred));
                QCoreApplication::processEvents();
            }
            if (progress->wasCanceled())
                return false;
        }
    }
    return true;
}

void ProcessLib::finishTransfer(DeviceDatabase *database, const QString &message)
{
    // The shelves of a run are saved together, and the database is let go of at once,
    // so the reader can be ejected while the program stays open.
    const bool saved = database->Commit();
    database->Close();
    FillFailsTable(failedBooks);
    if (saved) {
        QMessageBox::information(this, tr("Fill libs"), message);
        return;
    }
    QMessageBox::warning(this, tr("Fill libs"),
                         tr("The shelves could not be saved in the reader's database. "
                            "Transfer again to complete them."));
}

bool ProcessLib::CopyBook(QSharedPointer<Book> book)
{
    const QString relativePath = book->RelativePath();
    const QString cleanPath = QDir::cleanPath(relativePath);
    // Only folders below the destination itself are ever made, never elsewhere.
    const QDir destination(destDirPath);
    if (destDirPath.isEmpty() || !destination.exists() || cleanPath.startsWith(QLatin1String("../"))
        || QDir::isAbsolutePath(cleanPath))
        return false;
    const QString target = destination.filePath(cleanPath);
    if (QFileInfo::exists(target))
        return false;
    const QString folder = QFileInfo(cleanPath).path();
    if (folder != QLatin1String(".") && !destination.mkpath(folder))
        return false;
    return copyWhole(srcDirPath + QLatin1Char('/') + relativePath, target);
}
