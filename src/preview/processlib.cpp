/*
 * Shows a dialog that previews the library before the transfer to the reader. The constructor
 * reads the chosen book files into a tree model, shows them through a filter proxy in the book
 * tree, and lists the files that failed with a reason for each. Edits and deletes act on the
 * source index that EditInfo keeps for the current row and change the tree model. The tree is then
 * rebuilt, and restorePlace reopens the same authors, restores the scroll position and chooses a
 * row again by author name or book path. leftOut collects the books deleted from the tree, and
 * booksToRead leaves them out of every later read. A transfer opens the reader's database and
 * checks and shows a plan. If anything will be written, it backs up the database and begins a
 * transaction, then carries out each item, flushes the copies and only then commits.
 */
#include "preview/processlib.h"

#include "book/book.h"
#include "device/bookcopier.h"
#include "device/databasebackup.h"
#include "device/devicedatabase.h"
#include "device/transferplan.h"
#include "library/treemodel.h"
#include "log/log.h"
#include "preview/booktreeview.h"
#include "preview/filetable.h"
#include "preview/libraryfiltermodel.h"
#include "preview/progressdialog.h"
#include "preview/progresspacer.h"
#include "preview/transferplandialog.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Why a file could not be read as a book, from the status its reading ended with.
QString unreadableReason(const QString &path, int status)
{
    // A missing file gets this reason whatever its status. Any status other than the two named
    // ones gets the generic reason.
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

// The order of steps matters. The tree is read before the proxy gets its source. The fails table
// is filled from failedBooks, which buildTree has just collected. layOut comes last because it
// places failsTable and bookTree into its layouts.
ProcessLib::ProcessLib(const QString &srcDirPath, const QString &destDirPath, const QString &dbFilePath,
                       const QStringList &bookFiles, const QStringList &leftOut, QWidget *parent)
    : QDialog(parent)
    , bookFiles(bookFiles)
    , leftOut(leftOut)
    , srcDirPath(srcDirPath)
    , destDirPath(destDirPath)
    , dbFilePath(dbFilePath)
{
    bookTree = new BookTreeView(this);
    bookTree->setObjectName(QStringLiteral("bookTree"));
    bookTree->setWordWrap(true);
    treeModel = std::make_unique<TreeModel>();
    // built is false when the user cancelled the reading. The dialog is still fully constructed,
    // and isBuilt reports the result.
    built = buildTree();
    filterModel = new LibraryFilterModel(this);
    filterModel->setSourceModel(treeModel.get());
    bookTree->setModel(filterModel);
    CreateFailsTable();
    FillFailsTable(failedBooks);
    // The selection model exists only after setModel, so this connect must follow it.
    // currentChanged passes proxy indexes.
    connect(bookTree->selectionModel(), &QItemSelectionModel::currentChanged, this, &ProcessLib::EditInfo);
    layOut();
}

ProcessLib::~ProcessLib()
{
    // The view goes with the dialog's widgets, after the model; let it forget the model first.
    bookTree->setModel(nullptr);
}

bool ProcessLib::isBuilt() const
{
    return built;
}

QStringList ProcessLib::leftOutBooks() const
{
    // Holds the files given at construction plus every book whose row was deleted in this dialog.
    return leftOut;
}

// Reading thousands of books takes seconds: after half a second a progress dialog tells
// how far it is, and its Cancel gives up the preview.
bool ProcessLib::buildTree()
{
    // The dialog itself is not shown yet while its constructor runs, so the progress dialog is
    // placed over the parent or the active window.
    ProgressDialog progress(parentWidget() ? parentWidget() : QApplication::activeWindow(),
                            tr("Book lib preview"), Qt::ApplicationModal);
    progress.setMinimumDuration(500);
    const QStringList files = booksToRead();
    progress.setRange(0, files.size());
    ProgressPacer pacer;
    // The callback returns false once Cancel has been pressed. After BuildModel returns,
    // wasCanceled alone decides the result.
    treeModel->setBuildProgress([&progress, &pacer](int done, int total) {
        // The argument is true only for the last book, for example done 999 of total 1000. The
        // label shows done + 1, capped at total, while the bar shows done.
        if (pacer.due(done + 1 == total)) {
            progress.setLabelText(tr("Reading book %1 of %2 ...").arg(qMin(done + 1, total)).arg(total));
            progress.setValue(done);
            // Until the progress dialog shows, clicks wait: nothing else may start meanwhile.
            QCoreApplication::processEvents(progress.isVisible() ? QEventLoop::AllEvents
                                                                 : QEventLoop::ExcludeUserInputEvents);
        }
        return !progress.wasCanceled();
    });
    treeModel->BuildModel(srcDirPath, &files, &failedBooks, false);
    // The callback holds progress and pacer by reference, so it is removed before they go out of
    // scope.
    treeModel->setBuildProgress(nullptr);
    if (progress.wasCanceled()) {
        TLOG_INFO() << "Preview cancelled while reading the books";
        return false;
    }
    return true;
}

QStringList ProcessLib::booksToRead() const
{
    if (leftOut.isEmpty())
        return bookFiles;
    // A set gives a quick lookup for each file instead of a scan of leftOut. The order of
    // bookFiles is kept.
    const QSet<QString> out(leftOut.cbegin(), leftOut.cend());
    QStringList files;
    for (const QString &file : bookFiles) {
        if (!out.contains(file))
            files.append(file);
    }
    return files;
}

void ProcessLib::layOut()
{
    filterEdit = new QLineEdit(this);
    filterEdit->setObjectName(QStringLiteral("filterEdit"));
    filterEdit->setPlaceholderText(tr("Part of an author's name or of a title"));
    filterEdit->setClearButtonEnabled(true);
    connect(filterEdit, &QLineEdit::textChanged, this, &ProcessLib::filterTree);
    auto *filterLabel = new QLabel(tr("&Filter:"), this);
    filterLabel->setBuddy(filterEdit);
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(filterEdit);

    auto *treeRow = new QHBoxLayout;
    treeRow->addWidget(bookTree);
    bookTree->header()->setDefaultSectionSize(300);
    bookTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The books keep the order of the search until the user sorts by a column.
    bookTree->header()->setSortIndicator(-1, Qt::AscendingOrder);
    bookTree->setSortingEnabled(true);
    // Both actions belong to the tree itself. BookTreeView's context menu therefore lists them and
    // disables them while no row is current.
    auto *editAction = new QAction(QStringLiteral("Edit in file"), this);
    auto *deleteAction = new QAction(QStringLiteral("Delete from tree"), this);
    deleteAction->setShortcut(QKeySequence::Delete);
    // With WidgetShortcut, Delete removes rows only while the tree has focus. In the filter field
    // it still deletes text.
    deleteAction->setShortcutContext(Qt::WidgetShortcut);
    bookTree->addAction(editAction);
    bookTree->addAction(deleteAction);
    connect(editAction, &QAction::triggered, this, &ProcessLib::ShowChangeDlg);
    connect(deleteAction, &QAction::triggered, this, &ProcessLib::DeleteTreeItemAction);

    auto *failsGroup = new QGroupBox(QStringLiteral("Fails book"), this);
    auto *failsGroupLayout = new QHBoxLayout(failsGroup);
    failsGroupLayout->addWidget(failsTable);
    failsGroup->setMaximumHeight(150);
    auto *failsRow = new QHBoxLayout;
    failsRow->addWidget(failsGroup);

    statusLine = new QLabel(this);
    statusLine->setObjectName(QStringLiteral("previewStatus"));
    auto *closeButton = new QPushButton(tr("Close"), this);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    transferButton = new QPushButton(tr("-->Transfer to Kobo<-- "), this);
    transferButton->setObjectName(QStringLiteral("transferButton"));
    connect(transferButton, &QPushButton::clicked, this, &ProcessLib::CreateShelves);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(statusLine);
    buttonRow->addStretch(1);
    buttonRow->addWidget(transferButton);
    buttonRow->addWidget(closeButton);

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->addLayout(filterRow);
    // Only the tree row has stretch 1, so any extra height goes to the tree. The fails group is
    // capped at 150 pixels.
    mainLayout->addLayout(treeRow, 1);
    mainLayout->addLayout(failsRow);
    mainLayout->addLayout(buttonRow);

    setWindowTitle(tr("Book lib preview"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);
    fitToScreen();
    filterEdit->setFocus();
}

// The usual 800 x 650, or less on a smaller screen (a 1080p screen at 200 % has 540
// pixels of height): the buttons must never be off the screen.
void ProcessLib::fitToScreen()
{
    // create() makes the native window so that frameGeometry includes the title bar and borders.
    // The frame is then taken off the screen's available area. For example, 540 pixels available
    // minus a 30-pixel frame gives a dialog of 800 x 510.
    create();
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize available = screen()->availableGeometry().size() - frame;
    resize(QSize(800, 650).boundedTo(available));
}

void ProcessLib::filterTree(const QString &text)
{
    // The filter is a fixed string, not a pattern, so '.' or '*' match only themselves. Case is
    // ignored, as set in LibraryFilterModel.
    filterModel->setFilterFixedString(text);
    // An empty text shows every row and leaves each author open or closed as the user left it.
    if (text.isEmpty())
        return;
    // An author shown for one of its titles opens, so that the title can be seen.
    for (int row = 0; row < filterModel->rowCount(); ++row) {
        const QModelIndex author = filterModel->index(row, 0);
        // An author whose own name contains the text shows all its books anyway, so it is left as
        // it is.
        if (!author.data().toString().contains(text, Qt::CaseInsensitive))
            bookTree->expand(author);
    }
}

void ProcessLib::CreateFailsTable()
{
    failsTable = FileTable::create(this);
    failsTable->setObjectName(QStringLiteral("failsTable"));
    // FileTable gives two columns. A third, Reason, is added and takes the spare width, while the
    // name column starts at 330 pixels and the user can resize it.
    failsTable->setColumnCount(3);
    failsTable->setHorizontalHeaderItem(2, new QTableWidgetItem(tr("Reason")));
    failsTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    failsTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    failsTable->setColumnWidth(0, 330);
}

void ProcessLib::FillFailsTable(const QStringList &fails)
{
    // The row count is set before the items are placed, so every row exists. A shorter list drops
    // the extra rows of an earlier fill.
    failsTable->setRowCount(fails.size());
    for (int i = 0; i < fails.size(); ++i) {
        QCoreApplication::processEvents();
        // A file that no longer exists gives size 0, which shows as "0 KB".
        const qint64 size = QFileInfo(srcDirPath + QLatin1Char('/') + fails.at(i)).size();
        FileTable::setRow(failsTable, i, fails.at(i), size);
        auto *reasonItem = new QTableWidgetItem(failReason(fails.at(i)));
        reasonItem->setFlags(reasonItem->flags() & ~Qt::ItemIsEditable);
        // The tooltip shows the full reason when the column clips it.
        reasonItem->setToolTip(reasonItem->text());
        failsTable->setItem(i, 2, reasonItem);
    }
}

QString ProcessLib::failReason(const QString &file) const
{
    // A reason recorded by a failed transfer comes first. Otherwise the reason is worked out from
    // the status the tree model kept from reading.
    const auto reason = failReasons.constFind(file);
    if (reason != failReasons.cend())
        return *reason;
    return unreadableReason(srcDirPath + QLatin1Char('/') + file, treeModel->failureStatus(file));
}

void ProcessLib::EditInfo(const QModelIndex &index)
{
    // The index is kept as a source index because edits and deletes call the tree model, which
    // knows nothing of the proxy.
    currentIndex = sourceIndex(index);
}

QModelIndex ProcessLib::sourceIndex(const QModelIndex &viewIndex) const
{
    return filterModel->mapToSource(viewIndex);
}

void ProcessLib::ShowChangeDlg()
{
    if (!currentIndex.isValid())
        return;
    const QModelIndex index = currentIndex;
    // Any earlier edit dialog is deleted first. authorEdit and titleEdit then point into the new
    // one.
    delete editDialog;
    editDialog = new QDialog(this);
    editDialog->setObjectName(QStringLiteral("editDialog"));
    authorEdit = new QLineEdit(editDialog);
    authorEdit->setObjectName(QStringLiteral("authorEdit"));
    titleEdit = new QLineEdit(editDialog);
    titleEdit->setObjectName(QStringLiteral("titleEdit"));

    auto *fields = new QFormLayout;
    fields->addRow(tr("&Author"), authorEdit);
    // A row with a valid parent is a book: its author comes from the parent and its title from
    // column 0. An author row hides the title field, so ApplyEditInfo reads an empty title for it.
    if (index.parent().isValid()) {
        authorEdit->setText(index.parent().data().toString());
        titleEdit->setText(index.siblingAtColumn(0).data().toString());
        fields->addRow(tr("&Title"), titleEdit);
    } else {
        authorEdit->setText(index.siblingAtColumn(0).data().toString());
        titleEdit->hide();
    }

    auto *cancelButton = new QPushButton(tr("Cancel"), editDialog);
    auto *okButton = new QPushButton(tr("Ok"), editDialog);
    // Enter confirms the change, Escape drops it.
    okButton->setDefault(true);
    connect(cancelButton, &QPushButton::clicked, editDialog, &QDialog::reject);
    // Ok goes to ApplyEditInfo, which closes the dialog itself. Cancel only rejects the dialog.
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
    // This dialog is shown at once, unlike the reading dialog with its half-second delay.
    auto progress = std::make_unique<ProgressDialog>(this, title, Qt::ApplicationModal);
    progress->show();
    return progress;
}

// What an edit that could begin tells the user, by the tree model's result.
QString ProcessLib::changeOutcome(int result)
{
    switch (result) {
    case TreeModel::ItemDone:
        return tr("Information has been successfully changed");
    case TreeModel::ItemDoneWithErrors:
        return tr("Operation completed with error");
    default:
        return tr("Proccess stoped");
    }
}

void ProcessLib::ApplyEditInfo()
{
    // close only hides the dialog, so authorEdit and titleEdit can still be read below.
    if (editDialog)
        editDialog->close();
    if (!currentIndex.isValid())
        return;
    const QString author = authorEdit->text();
    const QString title = titleEdit->text();
    // Only the author is checked. An empty title on a book row is passed on to the tree model.
    if (author.isEmpty()) {
        QMessageBox::warning(this, tr("Change info"), tr("Fields  not be empty"));
        return;
    }

    const QModelIndex index = currentIndex;
    // The key is taken from the row as it was before the change, by author name and book path. An
    // empty path marks an author row.
    const RowKey edited = rowKey(index);
    const bool bookRow = !edited.path.isEmpty();
    QSet<QString> expanded = expandedAuthors();
    // An open author that is renamed stays open. If "Smith" was open and becomes "Smyth", then
    // "Smyth" is added to the set and is expanded after the rebuild.
    if (!bookRow && expanded.contains(edited.author))
        expanded.insert(author);
    statusLine->clear();
    std::unique_ptr<QProgressDialog> progress = makeProgress(tr("Change proccess..."));
    // For an author row the bar's range is the author's number of books. A book row leaves the
    // range unset.
    if (!bookRow)
        progress->setRange(0, treeModel->rowCount(index.siblingAtColumn(0)));
    const int result = treeModel->ChangeItem(&index, author, title, progress.get());
    if (result == TreeModel::ItemInvalid)
        QMessageBox::warning(this, tr("Change info"), tr("Error : info was not changed"));
    else
        QMessageBox::information(this, tr("Change info"), changeOutcome(result));
    // The changed item is found again by its file, or under its new name.
    rebuild(false, {RowKey{author, edited.path}, edited}, expanded);
    // The progress dialog stays up through the rebuild and is destroyed when the method returns.
    progress->hide();
}

void ProcessLib::DeleteTreeItemAction()
{
    if (!currentIndex.isValid())
        return;
    // The chosen rows, the neighbour and the open authors are all taken before any delete, while
    // the rows still stand.
    const QList<QPersistentModelIndex> rows = chosenRows();
    const RowKey next = neighbourOf(rows);
    const QSet<QString> expanded = expandedAuthors();
    bool refused = false;
    bool errors = false;
    for (const QPersistentModelIndex &row : rows) {
        const QModelIndex index = row;
        // The book paths are read before DeleteItem, while the row still exists. They go into
        // leftOut, so no later rebuild reads those files again.
        const QStringList books = booksOfRow(index);
        const int result = treeModel->DeleteItem(&index);
        if (result == TreeModel::ItemInvalid) {
            refused = true;
            continue;
        }
        errors = errors || result == TreeModel::ItemDoneWithErrors;
        for (const QString &book : books) {
            // The contains check keeps leftOut free of duplicates when a book comes up twice in
            // one step.
            if (!leftOut.contains(book))
                leftOut.append(book);
        }
    }
    // One message for the whole step; a plain success goes to the status line, not a popup.
    statusLine->clear();
    if (refused)
        QMessageBox::warning(this, tr("Change info"), tr("Error : Item was not deleted"));
    else if (errors)
        QMessageBox::information(this, tr("Change info"), tr("Operation completed with error"));
    else if (rows.size() == 1)
        statusLine->setText(tr("Item has been successfully deleted"));
    else
        statusLine->setText(tr("%1 items have been successfully deleted").arg(rows.size()));
    // keepBooks is true, so no file is read again and the failed list stays. The neighbour is the
    // only target.
    rebuild(true, {next}, expanded);
}

// The selected rows when the current row is one of them, else the current row alone.
QList<QPersistentModelIndex> ProcessLib::chosenRows() const
{
    // The current index is compared in column 0 because selectedRows(0) returns column-0 indexes,
    // so a current cell in the count column still matches.
    const QPersistentModelIndex current = currentIndex.sibling(currentIndex.row(), 0);
    QList<QPersistentModelIndex> rows;
    const QModelIndexList selected = bookTree->selectionModel()->selectedRows(0);
    for (const QModelIndex &index : selected)
        rows.append(sourceIndex(index));
    // BookTreeView makes a right-click on an unselected row the whole selection. A current row
    // outside the selection is therefore acted on alone.
    if (!rows.contains(current))
        return {current};
    return rows;
}

// The row to choose once the given rows are gone: the next one left below the current
// row, else the one above, else its author.
ProcessLib::RowKey ProcessLib::neighbourOf(const QList<QPersistentModelIndex> &rows) const
{
    // The search runs in proxy order, so the neighbour is a row the user can see. For example,
    // with rows 0 to 4, rows 1 and 2 chosen and 2 current, row 3 is taken. If rows 1 to 4 are
    // chosen, the downward search finds nothing and row 0 is taken.
    const QModelIndex current = filterModel->mapFromSource(currentIndex).siblingAtColumn(0);
    const QModelIndex parent = current.parent();
    const int count = filterModel->rowCount(parent);
    for (int step : {1, -1}) {
        for (int row = current.row() + step; row >= 0 && row < count; row += step) {
            const QModelIndex source = sourceIndex(filterModel->index(row, 0, parent));
            if (!rows.contains(QPersistentModelIndex(source)))
                return rowKey(source);
        }
    }
    // When no sibling is left, the author is chosen unless the author is being deleted too. A
    // top-level row has no parent and gets an empty key, which chooses nothing.
    if (parent.isValid() && !rows.contains(QPersistentModelIndex(sourceIndex(parent))))
        return rowKey(sourceIndex(parent));
    return RowKey();
}

// The paths of the books behind a row: the book's, or every book of the author.
QStringList ProcessLib::booksOfRow(const QModelIndex &source) const
{
    // Column 1 of a book row holds its path, the same value that rowKey and sourceRow use to find
    // books.
    if (source.parent().isValid())
        return {source.siblingAtColumn(1).data().toString()};
    QStringList books;
    const QModelIndex author = source.siblingAtColumn(0);
    for (int row = 0; row < treeModel->rowCount(author); ++row)
        books.append(treeModel->index(row, 1, author).data().toString());
    return books;
}

ProcessLib::RowKey ProcessLib::rowKey(const QModelIndex &source) const
{
    if (!source.isValid())
        return RowKey();
    if (source.parent().isValid())
        return {source.parent().data().toString(), source.siblingAtColumn(1).data().toString()};
    // An author's key has a null path, which sourceRow takes to mean a search by name.
    return {source.siblingAtColumn(0).data().toString(), QString()};
}

// A book is found by its path wherever its author now is; an author by its name.
QModelIndex ProcessLib::sourceRow(const RowKey &key) const
{
    // The scan is linear over every author and, for a book key, over every book. The first match
    // wins, so with two authors of the same name the upper one is found.
    for (int row = 0; row < treeModel->rowCount(); ++row) {
        const QModelIndex author = treeModel->index(row, 0);
        if (key.path.isEmpty()) {
            // An empty key, with a null author, matches no author, so the result is an invalid
            // index.
            if (!key.author.isNull() && author.data().toString() == key.author)
                return author;
            continue;
        }
        for (int bookRow = 0; bookRow < treeModel->rowCount(author); ++bookRow) {
            if (treeModel->index(bookRow, 1, author).data().toString() == key.path)
                return treeModel->index(bookRow, 0, author);
        }
    }
    return QModelIndex();
}

QSet<QString> ProcessLib::expandedAuthors() const
{
    QSet<QString> expanded;
    // The open authors are kept by name, so they can be matched again after the rebuild.
    for (int row = 0; row < filterModel->rowCount(); ++row) {
        const QModelIndex author = filterModel->index(row, 0);
        if (bookTree->isExpanded(author))
            expanded.insert(author.data().toString());
    }
    return expanded;
}

// Rebuilds the tree and puts the user back where they were: the same authors open, the
// same scroll position, and the first of targets that is still there chosen.
void ProcessLib::rebuild(bool keepBooks, const QList<RowKey> &targets, const QSet<QString> &expanded)
{
    // The scroll position is read before the model changes.
    const int scroll = bookTree->verticalScrollBar()->value();
    // A delete reads no file, so what failed before is still failed.
    if (!keepBooks) {
        failedBooks.clear();
        failReasons.clear();
    }
    const QStringList files = booksToRead();
    treeModel->BuildModel(srcDirPath, &files, &failedBooks, keepBooks);
    if (!keepBooks)
        FillFailsTable(failedBooks);
    restorePlace(targets, expanded, scroll);
    // Transfer is offered only while the tree has at least one author.
    transferButton->setEnabled(treeModel->rowCount(QModelIndex()) > 0);
}

void ProcessLib::restorePlace(const QList<RowKey> &targets, const QSet<QString> &expanded, int scroll)
{
    // Authors are opened before the scroll value is set back, and doItemsLayout lays out the new
    // rows at once. The scroll range then fits them, so setValue is not clamped to a smaller
    // range.
    for (int row = 0; row < filterModel->rowCount(); ++row) {
        const QModelIndex author = filterModel->index(row, 0);
        if (expanded.contains(author.data().toString()))
            bookTree->expand(author);
    }
    bookTree->doItemsLayout();
    bookTree->verticalScrollBar()->setValue(scroll);
    // Targets are tried in order. A target that is gone, or hidden by the filter, maps to an
    // invalid index, and the next one is tried. If none is found, the current row is not set here.
    for (const RowKey &target : targets) {
        const QModelIndex chosen = filterModel->mapFromSource(sourceRow(target));
        if (chosen.isValid()) {
            bookTree->selectionModel()->setCurrentIndex(
                chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            bookTree->scrollTo(chosen);
            return;
        }
    }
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
    database.setDestination(destDirPath);
    // An empty text means nothing stands in the way of the transfer.
    const QString obstacle = TransferPlan::obstacle(&database, dbFilePath, destDirPath);
    if (!obstacle.isEmpty()) {
        database.close();
        refuseTransfer(obstacle);
        return;
    }

    BookCopier copier(destDirPath);
    const TransferPlan plan
        = TransferPlan::make(treeModel->bookMap(), srcDirPath, destDirPath, &copier, &database);
    TransferPlanDialog planDialog(plan, this);
    // Rejecting the plan ends the run before any backup or write.
    if (planDialog.exec() != QDialog::Accepted) {
        TLOG_INFO() << "Transfer cancelled at its plan";
        return;
    }
    // A run that only finds everything in place touches neither the database nor its backups.
    const bool writing = !plan.nothingToWrite();
    // prepareDatabase shows its own message when it fails.
    if (writing && !prepareDatabase(&database))
        return;

    // This run's failures replace the earlier list. Reasons recorded during the transfer take
    // precedence in failReason.
    failedBooks.clear();
    failReasons.clear();
    Tally tally;
    std::unique_ptr<QProgressDialog> progress = makeProgress(tr("Transfer proccess..."));
    progress->setRange(0, plan.items.size());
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
    if (!database->backUp(DatabaseBackup::folderFor(dbFilePath), nullptr)) {
        QMessageBox::warning(this, tr("Fill libs"),
                             tr("The reader's database could not be backed up, so nothing was transferred."));
        return false;
    }
    bool busy = false;
    // busy separates a database held by another program from other failures, and that choice picks
    // the message.
    if (!database->beginTransaction(&busy)) {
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
    // left counts the items not yet handled, so the bar value is the plan size minus left. With 10
    // items, after the third one left is 7 and the bar shows 3.
    int left = plan.items.size();
    ProgressPacer pacer;
    for (const TransferPlan::Item &item : plan.items) {
        QString reason;
        // A failed item is recorded by its relative path, the key that FillFailsTable and
        // failReason use.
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
            // The label counts every item that reached the reader in any form and leaves out the
            // failures.
            const int transferred = tally->copied + tally->present + tally->kept;
            progress->setLabelText(tr(" %1  book has been transfered ...").arg(transferred));
            progress->setValue(plan.items.size() - left);
            QCoreApplication::processEvents();
        }
        // Cancel is checked only after each item, so the item in hand always finishes.
        // CreateShelves still calls finishTransfer for the work already done.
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
    // When writing, commit runs only after a successful flush, so a failed flush leaves the
    // shelves unsaved. A run with nothing to write counts as saved.
    const bool saved = !writing || (flushed && database->commit());
    // The database is closed whether or not the commit ran or succeeded.
    database->close();
    // The fails table shows this run's failures even when the shelves could not be saved.
    FillFailsTable(failedBooks);
    if (!saved) {
        QMessageBox::warning(this, tr("Fill libs"),
                             tr("The shelves could not be saved in the reader's database. "
                                "Transfer again to complete them."));
        return;
    }
    // Books already there and books the reader keeps in its own version are counted together. For
    // example, present 4 and kept 2 show "Already on the reader: 6", followed by the note about 2.
    QString counts
        = tr("Copied: %1\nAlready on the reader: %2").arg(tally.copied).arg(tally.present + tally.kept);
    if (tally.kept > 0)
        counts += tr(" (%1 of them in another version, which the reader keeps)").arg(tally.kept);
    counts += tr("\nFailed: %1").arg(tally.failed);
    TLOG_INFO() << "Transfer ended - " << message << counts;
    // The box uses a warning icon when any book failed and an information icon otherwise.
    QMessageBox box(tally.failed > 0 ? QMessageBox::Warning : QMessageBox::Information, tr("Fill libs"),
                    message, QMessageBox::Ok, this);
    box.setInformativeText(counts);
    box.exec();
}
