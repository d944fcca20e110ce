#include "preview/processlib.h"

#include "book/book.h"
#include "device/bookcopier.h"
#include "device/databasebackup.h"
#include "device/devicedatabase.h"
#include "device/transferplan.h"
#include "library/treemodel.h"
#include "log/log.h"
#include "preview/filetable.h"
#include "preview/progresspacer.h"
#include "preview/transferplandialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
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

namespace {

// Why a file could not be read as a book, from the status its reading ended with.
QString unreadableReason(const QString &path, int status)
{
    if (!QFileInfo::exists(path))
        return ProcessLib::tr("the file is missing");
    switch (status) {
    case Book::StatusArchiveError:
        return ProcessLib::tr("not a ZIP archive, or damaged");
    case Book::StatusNotFound:
        return ProcessLib::tr("no package document (content.opf)");
    default:
        return ProcessLib::tr("the package document cannot be read");
    }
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
    failsTable->setColumnCount(3);
    failsTable->setHorizontalHeaderItem(2, new QTableWidgetItem(tr("Reason")));
    failsTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    failsTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    failsTable->setColumnWidth(0, 330);
}

void ProcessLib::FillFailsTable(const QStringList &fails)
{
    failsTable->setRowCount(fails.size());
    for (int i = 0; i < fails.size(); ++i) {
        QCoreApplication::processEvents();
        const qint64 size = QFileInfo(srcDirPath + QLatin1Char('/') + fails.at(i)).size();
        FileTable::setRow(failsTable, i, fails.at(i), size);
        auto *reasonItem = new QTableWidgetItem(failReason(fails.at(i)));
        reasonItem->setFlags(reasonItem->flags() & ~Qt::ItemIsEditable);
        reasonItem->setToolTip(reasonItem->text());
        failsTable->setItem(i, 2, reasonItem);
    }
}

QString ProcessLib::failReason(const QString &file) const
{
    const auto reason = failReasons.constFind(file);
    if (reason != failReasons.cend())
        return *reason;
    return unreadableReason(srcDirPath + QLatin1Char('/') + file, treeModel->failureStatus(file));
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
    failReasons.clear();
    treeModel->BuildModel(srcDirPath, &bookFiles, &failedBooks, keepBooks);
    setTreeModel(treeModel.get());
    FillFailsTable(failedBooks);
    transferButton->setEnabled(treeModel->rowCount(QModelIndex()) > 0);
}

void ProcessLib::CreateShelves()
{
    DeviceDatabase database;
    if (!database.CreateConnection(dbFilePath)) {
        TLOG_ERROR() << "Create connection fail";
        refuseTransfer(tr("The reader's database %1 cannot be opened. Is the reader connected?")
                           .arg(QDir::toNativeSeparators(dbFilePath)));
        return;
    }
    database.SetDestination(destDirPath);
    const QString obstacle = TransferPlan::obstacle(&database, dbFilePath, destDirPath);
    if (!obstacle.isEmpty()) {
        database.Close();
        refuseTransfer(obstacle);
        return;
    }

    BookCopier copier(destDirPath);
    const TransferPlan plan
        = TransferPlan::make(treeModel->BooksByAuthor(), srcDirPath, destDirPath, &copier, &database);
    TransferPlanDialog planDialog(plan, this);
    if (planDialog.exec() != QDialog::Accepted) {
        TLOG_INFO() << "Transfer cancelled at its plan";
        return;
    }
    // A run that only finds everything in place touches neither the database nor its backups.
    const bool writing = !plan.nothingToWrite();
    if (writing && !prepareDatabase(&database))
        return;

    failedBooks.clear();
    failReasons.clear();
    Tally tally;
    std::unique_ptr<QProgressDialog> progress = makeProgress(tr("Transfer proccess..."));
    const bool finished = transferBooks(plan, &copier, &database, progress.get(), &tally);
    finishTransfer(&copier, &database, writing,
                   finished ? tr("Proccess finished") : tr("Proccess was stopped"), tally);
}

void ProcessLib::refuseTransfer(const QString &why)
{
    TLOG_ERROR() << "Transfer refused - " << why;
    QMessageBox::warning(this, tr("Fill libs"), why + QLatin1Char('\n') + tr("Nothing was transferred."));
}

bool ProcessLib::prepareDatabase(DeviceDatabase *database)
{
    // Nothing is written before a copy of the reader's database is safe on this computer.
    if (!database->BackUp(DatabaseBackup::folderFor(dbFilePath), nullptr)) {
        QMessageBox::warning(this, tr("Fill libs"),
                             tr("The reader's database could not be backed up, so nothing was transferred."));
        return false;
    }
    bool busy = false;
    if (!database->BeginTransaction(&busy)) {
        QMessageBox::warning(this, tr("Fill libs"),
                             busy
                                 ? tr("The reader's database is in use by another program, so nothing was "
                                      "transferred. Close that program and transfer again.")
                                 : tr("The reader's database could not be opened for writing, so nothing was "
                                      "transferred."));
        return false;
    }
    return true;
}

bool ProcessLib::transferBooks(const TransferPlan &plan, BookCopier *copier, DeviceDatabase *database,
                               QProgressDialog *progress, Tally *tally)
{
    int left = plan.items.size();
    ProgressPacer pacer;
    for (const TransferPlan::Item &item : plan.items) {
        QString reason;
        if (!TransferPlan::carryOut(item, srcDirPath, copier, database, &reason)) {
            failedBooks.append(item.book->RelativePath());
            failReasons.insert(item.book->RelativePath(), reason);
            ++tally->failed;
        } else if (item.action == TransferPlan::Copy) {
            ++tally->copied;
        } else if (item.action == TransferPlan::Present) {
            ++tally->present;
        } else {
            TLOG_INFO() << "The reader keeps its own version of" << item.book->RelativePath();
            ++tally->kept;
        }
        if (pacer.due(--left == 0)) {
            const int transferred = tally->copied + tally->present + tally->kept;
            progress->setLabelText(tr(" %1  book has been transfered ...").arg(transferred));
            QCoreApplication::processEvents();
        }
        if (progress->wasCanceled())
            return false;
    }
    return true;
}

void ProcessLib::finishTransfer(BookCopier *copier, DeviceDatabase *database, bool writing,
                                const QString &message, const Tally &tally)
{
    // The books reach the reader's storage before their shelves are saved, so a reader
    // pulled out after the end never shows a shelf entry whose book is missing. The
    // shelves of a run are saved together, and the database is let go of at once, so the
    // reader can be ejected while the program stays open.
    QString error;
    const bool flushed = copier->flush(&error);
    if (!flushed) {
        TLOG_ERROR() << "Cannot flush the books to the reader - " << error;
    }
    const bool saved = !writing || (flushed && database->Commit());
    database->Close();
    FillFailsTable(failedBooks);
    if (!saved) {
        QMessageBox::warning(this, tr("Fill libs"),
                             tr("The shelves could not be saved in the reader's database. "
                                "Transfer again to complete them."));
        return;
    }
    QString counts
        = tr("Copied: %1\nAlready on the reader: %2").arg(tally.copied).arg(tally.present + tally.kept);
    if (tally.kept > 0)
        counts += tr(" (%1 of them in another version, which the reader keeps)").arg(tally.kept);
    counts += tr("\nFailed: %1").arg(tally.failed);
    TLOG_INFO() << "Transfer ended - " << message << counts;
    QMessageBox box(tally.failed > 0 ? QMessageBox::Warning : QMessageBox::Information, tr("Fill libs"),
                    message, QMessageBox::Ok, this);
    box.setInformativeText(counts);
    box.exec();
}
