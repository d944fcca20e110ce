/*
 * Drives the preview window of ProcessLib end to end with Qt Test, acting on it as a user would
 * and checking what it shows and writes. Before every test, init() makes a temporary library
 * folder and a reader folder whose database is built from a SQL script. Each test lists its books
 * with addBook() or by appending to files, then calls openPreview(), since the window is built
 * from that list. Modal dialogs, message boxes and menus are answered through ModalDriver handlers
 * registered before the click or trigger that opens them. Results are then read from the tree, the
 * fails table, the files under destination and the database rows. cleanup() destroys the window,
 * undoes any mount and checks that no default database connection is left.
 */
#include "book/book.h"
#include "preview/processlib.h"
#include "preview/progresspacer.h"

#include "capturedestination.h"
#include "epubbuilder.h"
#include "modaldriver.h"
#include "sqliteshell.h"
#include "testfiles.h"
#include "treetext.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFormLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <unistd.h>

namespace {

// What a message box said, as the user saw it.
struct Message
{
    // Window title of the answered box; tests compare it with the title the preview gives each
    // task, such as Fill libs for a transfer or Change info for an edit.
    QString title;
    QString text;
    // The box's informative text: after a transfer it holds the Copied, Already on the reader and
    // Failed lines that tests compare in full.
    QString counts;
    // Starts as NoIcon, which is what a test reads if no box was answered at all.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next message box with OK and remembers what it said.
void answerMessage(Message *message)
{
    // The fields are copied inside the handler while the box is still open. The handler keeps only
    // the pointer, so the Message must outlive the box; callers keep it as a local that lives
    // across the click that leads to the box.
    ModalDriver::acknowledgeMessage([message](QMessageBox *box) {
        message->title = box->windowTitle();
        message->text = box->text();
        message->counts = box->informativeText();
        message->icon = box->icon();
    });
}

// The ways a user opens a context menu on the tree.
enum Gesture { RightClickOnBobsBook, MenuKeyOnSecondRow, ShiftF10OnSecondRow, RightClickBelowRows };

// Name of Qt's default connection; cleanup() fails the test if a connection of this name is still
// registered after the window is destroyed.
const QString defaultConnection = QLatin1String(QSqlDatabase::defaultConnection);

// Finds the accept-role button of a plan dialog, the one that starts the transfer. The plan must
// contain a QDialogButtonBox, because the pointer from findChild is used directly.
QPushButton *planButton(QWidget *plan)
{
    auto *buttons = plan->findChild<QDialogButtonBox *>();
    for (QAbstractButton *button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton *>(button);
    }
    // Null when no button has the accept role; acceptPlan's QVERIFY then reports it, and
    // readerFillsUp would dereference it.
    return nullptr;
}

// Runs a system tool for a test; true when it succeeded.
bool runTool(const QString &program, const QStringList &arguments)
{
    // A program that cannot start, runs past 60000 ms, crashes or exits with a non-zero code gives
    // false, so callers can treat false as "could not be done here" and skip or fail.
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A book of about the given size whose bytes do not compress.
bool writeLargeBook(const QString &path, const QString &author, int size)
{
    // Each byte is the top eight bits of the index times a fixed odd constant, wrapped to 32 bits:
    // index 0 gives 0, index 1 gives 2654435761 >> 24 = 158. The filler goes in Stored, so the
    // archive holds at least size bytes plus the minimal book.
    QByteArray noise(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        noise[i] = char((i * 2654435761u) >> 24);
    // Both arguments of packageDocument are the author's name, and readerFillsUp then finds the
    // books shelved under that name.
    return EpubBuilder()
        .addMinimalBook(QStringLiteral("OEBPS/content.opf"), EpubBuilder::packageDocument(author, author))
        .add(QStringLiteral("OEBPS/noise.bin"), noise, EpubBuilder::Stored)
        .write(path);
}

// Checks that the accept button reads Transfer and is the default button, so Enter would start the
// transfer too, and clicks it. A failed check returns from this helper only; Qt Test still records
// the failure.
void acceptPlan(QWidget *plan)
{
    QPushButton *transfer = planButton(plan);
    QVERIFY(transfer);
    QCOMPARE(transfer->text(), QStringLiteral("Transfer"));
    QVERIFY(transfer->isDefault());
    transfer->click();
}

} // namespace

// Holds the paths of one test, the list of files handed to the preview and the window itself.
// init() sets every path afresh from a new temporary folder and empties files, and cleanup()
// destroys the window and undoes mounts, so each test starts from its own folders.
class TestPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Tests of the window itself, its tree, fails table and edit dialog, with only local folders
    // involved.
    void progressIsPaced();
    void layout();
    void emptyBookList();
    void failsTableSizes();
    void contextActionsNeedALeftClick();
    void contextMenuActsOnTheChosenRow_data();
    void contextMenuActsOnTheChosenRow();
    void editDialogFields_data();
    void editDialogFields();
    void editDialogKeys_data();
    void editDialogKeys();
    void emptyAuthorIsRefused();
    void emptyTitleIsPassedOn();
    void editMessages_data();
    void editMessages();
    void deleteBookKeepsAuthorRow();
    void deleteLastAuthorDisablesTransfer();
    void leftOutStaysOut();
    void deleteSeveralWithTheDeleteKey();
    void editsKeepThePlace();
    void filter_data();
    void filter();
    void sortByColumn();
    void readingCanBeCancelled();

    // Tests of the transfer to the reader folder and its database; readerFillsUp, readOnlyReader
    // and fat32Reader need root and skip themselves without it.
    void transferWritesShelvesAndCopies();
    void transferCancelledAfterFirstBook();
    void bookAlreadyOnReader();
    void transferRefused_data();
    void transferRefused();
    void backupCannotBeMade();
    void failsTableGivesReasons();
    void cancelAtThePlanWritesNothing();
    void planFiguresMatchOutcome();
    void databaseHeldByAnotherProgram();
    void readerFillsUp();
    void readOnlyReader();
    void fat32Reader();

private:
    // Writes a readable book into the library and lists it; only listed paths reach the preview,
    // so books must be added before openPreview().
    void addBook(const QString &relativePath, const QString &title, const QString &creator);
    // Builds and shows a window from library, destination, database and files as they stand at the
    // call, then waits until it is exposed.
    void openPreview();
    // Looked up by object name on each call, so it always follows the window preview holds at that
    // moment, also after a test replaces it.
    QTreeView *tree() const { return preview->findChild<QTreeView *>(QStringLiteral("bookTree")); }
    QTableWidget *failsTable() const
    {
        return preview->findChild<QTableWidget *>(QStringLiteral("failsTable"));
    }
    QPushButton *transferButton() const
    {
        return preview->findChild<QPushButton *>(QStringLiteral("transferButton"));
    }
    // The tree's own action with exactly this text, or null.
    QAction *action(const QString &text) const;
    // Index in the given column of the author's top-level row; column 1 of an author row holds its
    // book count, such as "2 books".
    QModelIndex authorIndex(const QString &author, int column = 0) const;
    QStringList authors() const;
    QStringList titlesOf(const QString &author) const;
    // The file names of the fails table, top to bottom.
    QStringList failedFiles() const;
    // Clicks the centre of the index's cell after opening every author, so book rows can be
    // reached.
    void leftClick(const QModelIndex &index);
    // Opens the tree's context menu as a right-click on the given point of the rows does.
    void rightClick(const QPoint &point);
    QString statusText() const
    {
        return preview->findChild<QLabel *>(QStringLiteral("previewStatus"))->text();
    }
    QLineEdit *filterEdit() const { return preview->findChild<QLineEdit *>(QStringLiteral("filterEdit")); }
    // The tree as text: each author with its books in brackets.
    QString shown() const;
    // Remembers the last label, maximum and value of the preview's progress dialogs.
    void watchProgress(QString *label, int *maximum, int *value);
    // Opens the edit dialog on the item last clicked and hands it to the action.
    void editWith(const std::function<void(QWidget *)> &action);
    // Starts a transfer, accepts the plan and returns the message box that ends the run.
    Message transfer();
    // Mounts a file system of the given type on the destination folder, for as long as the test runs.
    bool mountOnDestination(const QStringList &mountArguments);
    // Shelf entries whose content id points to no file below destination; empty when every shelved
    // book exists.
    QStringList shelvedFilesMissing() const;
    // Folders mounted by the current test; cleanup() unmounts them in the order they were mounted
    // and empties the list.
    QStringList mounted;

    // Catches the log messages of the preview; installed again by init(), so counts such as one
    // "Preview cancelled" line cover only the current test.
    QSharedPointer<CaptureDestination> capture;
    // Root of the library and reader folders. Resetting it in init() deletes the previous
    // QTemporaryDir, which removes that folder with its contents.
    QScopedPointer<QTemporaryDir> dir;
    QString library;
    // The reader's root: the database lies in its hidden folder and destination is its Books
    // folder.
    QString reader;
    // Where books are copied; transferRefused points it at a missing folder or one outside the
    // reader.
    QString destination;
    // The reader's database file; transferRefused points it elsewhere before opening the window.
    QString database;
    // Paths relative to library, in the order they were listed; broken and absent files are listed
    // too, so the preview puts them in the fails table.
    QStringList files;
    // Reset first in cleanup(), so the window is gone before the mounts below destination are
    // undone.
    QScopedPointer<ProcessLib> preview;
};

void TestPreview::initTestCase()
{
    // Test mode moves AppDataLocation to a separate test folder, so the backups a transfer makes
    // never land in the user's real data folder.
    QStandardPaths::setTestModeEnabled(true);
}

void TestPreview::init()
{
    // Removes what earlier tests left in the data folder, so a test that looks for a backup, or
    // for its absence, sees only its own.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    // A fresh capture for each test, so log counts start at zero.
    capture = CaptureDestination::install();
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    library = dir->filePath(QStringLiteral("Library"));
    reader = dir->filePath(QStringLiteral("reader"));
    // destination sits inside reader, the layout under which the transfer is accepted;
    // transferRefused breaks it on purpose.
    destination = reader + QStringLiteral("/Books");
    database = reader + QStringLiteral("/.kobo/KoboReader.sqlite");
    QVERIFY(QDir().mkpath(library));
    QVERIFY(QDir().mkpath(destination));
    QVERIFY(QDir().mkpath(reader + QStringLiteral("/.kobo")));
    // The database is built by the SQLite shell reading device-current.sql, so every test starts
    // from the same rows, such as the Favourites shelf and its entry that later checks expect to
    // find first.
    QVERIFY(SqliteShell::run(database, ".read device-current.sql\n"));
    // files is a member, so it must be emptied here or one test's books would reach the next
    // test's window.
    files.clear();
}

void TestPreview::cleanup()
{
    preview.reset();
    for (const QString &folder : std::as_const(mounted)) {
        // umount is tried first; a mount it cannot release, such as a FUSE one, is released with
        // fusermount -u, and only when both fail does the test fail.
        if (!runTool(QStringLiteral("umount"), {folder}))
            QVERIFY(runTool(QStringLiteral("fusermount"), {QStringLiteral("-u"), folder}));
    }
    mounted.clear();
    QVERIFY(ModalDriver::closeLeftovers());
    // Checked only once preview is destroyed, so any connection the window held must be gone by
    // then.
    QVERIFY(!QSqlDatabase::contains(defaultConnection));
}

void TestPreview::addBook(const QString &relativePath, const QString &title, const QString &creator)
{
    // relativePath may contain folders, as in "Ann/a.epub"; the builder is given the full path,
    // while files keeps the relative one the preview is handed. An empty creator is allowed and
    // gives a book without an author.
    QVERIFY(EpubBuilder::writeBook(library + QLatin1Char('/') + relativePath, title, creator));
    files.append(relativePath);
}

void TestPreview::openPreview()
{
    // A new window replaces any old one, which is destroyed by the reset.
    preview.reset(new ProcessLib(library, destination, database, files));
    preview->show();
    // Until the window is exposed, row rectangles and geometry are not final, and clicks and size
    // checks would miss.
    QVERIFY(QTest::qWaitForWindowExposed(preview.get()));
}

QAction *TestPreview::action(const QString &text) const
{
    // Searches the actions added to the tree view, not those of the whole window; callers call
    // trigger() on the result without a null check, so the text must match exactly.
    for (QAction *treeAction : tree()->actions()) {
        if (treeAction->text() == text)
            return treeAction;
    }
    return nullptr;
}

QModelIndex TestPreview::authorIndex(const QString &author, int column) const
{
    // TreeText::find finds the author's row; siblingAtColumn then moves along that same row, so
    // column 1 gives the cell beside the name.
    return TreeText::find(tree()->model(), author).siblingAtColumn(column);
}

QStringList TestPreview::authors() const
{
    // Only the top-level rows, in the order the view's model has them, so sorting and filtering
    // show in the result.
    return TreeText::texts(tree()->model());
}

QStringList TestPreview::titlesOf(const QString &author) const
{
    // The book titles below that author, in the model's current order.
    return TreeText::texts(tree()->model(), authorIndex(author));
}

QStringList TestPreview::failedFiles() const
{
    QStringList names;
    // Reads column 0 only; sizes and reasons are compared cell by cell by the tests that need
    // them.
    for (int row = 0; row < failsTable()->rowCount(); ++row)
        names.append(failsTable()->item(row, 0)->text());
    return names;
}

void TestPreview::leftClick(const QModelIndex &index)
{
    // An invalid index, such as an author the tree does not show, fails here rather than clicking
    // at a wrong spot.
    QVERIFY(index.isValid());
    // A book row under a collapsed author has an empty visual rectangle, so every author is opened
    // first. editsKeepThePlace clicks directly instead, because it checks which authors stay open.
    tree()->expandAll();
    const QRect cell = tree()->visualRect(index);
    QVERIFY(!cell.isEmpty());
    // The centre of the cell, in viewport coordinates, as visualRect gives them.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

void TestPreview::rightClick(const QPoint &point)
{
    QWidget *rows = tree()->viewport();
    // A press before the menu event and a release after it give the view the same sequence of
    // events a real right-click does.
    QTest::mousePress(rows, Qt::RightButton, Qt::NoModifier, point);
    // The event position is in viewport coordinates, and the global position is mapped from the
    // same point, so a menu opens where the click was.
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, rows->mapToGlobal(point));
    QApplication::sendEvent(rows, &event);
    QTest::mouseRelease(rows, Qt::RightButton, Qt::NoModifier, point);
}

// Builds a one-line picture of the tree: Ann with Alpha and Beta and Bob with Gamma give
// "Ann[Alpha,Beta] Bob[Gamma]", an author without books gives "Ann[]", and an empty tree gives an
// empty string.
QString TestPreview::shown() const
{
    QStringList rows;
    for (const QString &author : authors())
        rows.append(author + QLatin1Char('[') + titlesOf(author).join(QLatin1Char(',')) + QLatin1Char(']'));
    return rows.join(QLatin1Char(' '));
}

void TestPreview::watchProgress(QString *label, int *maximum, int *value)
{
    // The timer is a child of the window and is destroyed with it; until then it samples the first
    // progress dialog it finds whenever the event loop runs.
    auto *watcher = new QTimer(preview.get());
    // The lambda writes through the three pointers, so the values must outlive the window's work;
    // callers pass locals of the test.
    connect(watcher, &QTimer::timeout, watcher, [this, label, maximum, value]() {
        // With no dialog open nothing is written, so values set to -1 by the caller show that no
        // dialog was ever seen.
        if (auto *progress = preview->findChild<QProgressDialog *>()) {
            *label = progress->labelText();
            *maximum = progress->maximum();
            *value = progress->value();
        }
    });
    // Interval zero: a timeout on every pass of the event loop, so the last values before the
    // dialog closes are kept.
    watcher->start(0);
}

void TestPreview::editWith(const std::function<void(QWidget *)> &action)
{
    // Registered before the trigger: the dialog opens modally on the item last clicked, and the
    // test reads what the handler saw as soon as trigger() returns.
    ModalDriver::answerNext(action);
    // The parameter named action hides the member function of that name, so the member is reached
    // through this->.
    this->action(QStringLiteral("Edit in file"))->trigger();
}

Message TestPreview::transfer()
{
    Message message;
    // The plan's handler registers answerMessage before accepting, so the message box that ends
    // the run is answered as well.
    ModalDriver::answerNext([&message](QWidget *plan) {
        // Any other modal widget first, such as a warning instead of the plan, fails the check
        // here.
        QCOMPARE(plan->objectName(), QStringLiteral("transferPlan"));
        answerMessage(&message);
        acceptPlan(plan);
    });
    transferButton()->click();
    // message was filled by the handlers through the reference they captured, and the copy
    // returned holds their results.
    return message;
}

void TestPreview::progressIsPaced()
{
    ProgressPacer pacer;
    // The first call is due at once.
    QVERIFY(pacer.due());
    // Thousands of quick steps do not redraw the dialog each time, but the last one does.
    QVERIFY(!pacer.due());
    // Passing true makes a call due even right after another.
    QVERIFY(pacer.due(true));
    QVERIFY(!pacer.due());
    QTest::qWait(60);
    // After 60 ms of waiting a plain call is due again, so whatever interval the pacer keeps must
    // have passed within 60 ms.
    QVERIFY(pacer.due());
}

void TestPreview::layout()
{
    openPreview();
    QCOMPARE(preview->windowTitle(), QStringLiteral("Book lib preview"));
    // 800 x 650 where the screen has room, and never more than it shows.
    const QRect available = preview->screen()->availableGeometry();
    // frame is the size the window decoration adds: frame geometry minus client size.
    const QSize frame = preview->frameGeometry().size() - preview->size();
    // The client size is 800 x 650 bounded, dimension by dimension, by the available area less the
    // frame: on a 1024 x 600 area with 30 pixels of title bar that gives 800 x 570.
    QCOMPARE(preview->size(), QSize(800, 650).boundedTo(available.size() - frame));
    QVERIFY(available.contains(preview->frameGeometry()));
    // A maximum size above the current one in both directions leaves the window free to grow or be
    // maximised.
    QVERIFY(preview->maximumSize().width() > preview->width());
    QVERIFY(preview->maximumSize().height() > preview->height());
    QVERIFY(preview->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(filterEdit());
    QCOMPARE(tree()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Authors"));
    QCOMPARE(tree()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Relative path"));
    QStringList actionTexts;
    for (QAction *treeAction : tree()->actions())
        actionTexts.append(treeAction->text());
    // Compared as a list, so the order of the two actions is checked too.
    QCOMPARE(actionTexts, QStringList({"Edit in file", "Delete from tree"}));
    // Compared exactly, arrows and trailing space included.
    QCOMPARE(transferButton()->text(), QStringLiteral("-->Transfer to Kobo<-- "));
    QCOMPARE(failsTable()->horizontalHeaderItem(0)->text(), QStringLiteral("Filename"));
    QCOMPARE(failsTable()->horizontalHeaderItem(1)->text(), QStringLiteral("Size"));
    QCOMPARE(failsTable()->horizontalHeaderItem(2)->text(), QStringLiteral("Reason"));
}

void TestPreview::emptyBookList()
{
    openPreview();
    // No files listed: the tree and the fails table start empty.
    QCOMPARE(tree()->model()->rowCount(), 0);
    QCOMPARE(failsTable()->rowCount(), 0);
    // With nothing listed, the transfer stays enabled and still runs to an information box;
    // compare deleteLastAuthorDisablesTransfer, where emptying the tree disables it.
    QVERIFY(transferButton()->isEnabled());

    const Message message = transfer();
    QCOMPARE(message.title, QStringLiteral("Fill libs"));
    QCOMPARE(message.text, QStringLiteral("Proccess finished"));
    QCOMPARE(message.icon, QMessageBox::Information);
}

void TestPreview::failsTableSizes()
{
    // Sizes around one kilobyte, which the expected texts show as whole KB rounded up: 0 bytes
    // give 0 KB, 1 and 1024 give 1 KB, 1025 give 2 KB.
    const QList<QPair<QString, qint64>> broken{
        {"empty.epub", 0}, {"one.epub", 1}, {"kib.epub", 1024}, {"more.epub", 1025}};
    for (const auto &file : broken) {
        // Plain bytes, not a ZIP archive, so the preview cannot read any of them as a book.
        QVERIFY(TestFiles::write(library + QLatin1Char('/') + file.first, QByteArray(file.second, 'x')));
        files.append(file.first);
    }
    // Listed but never written, so it fails as absent; its size is shown as 0 KB.
    files.append(QStringLiteral("gone.epub"));
    addBook(QStringLiteral("good.epub"), QStringLiteral("Good"), QStringLiteral("Ann"));
    openPreview();

    // Failed files keep the order of files, and good.epub is not among them.
    QCOMPARE(failedFiles(), QStringList({"empty.epub", "one.epub", "kib.epub", "more.epub", "gone.epub"}));
    const QStringList sizes{"0 KB", "1 KB", "1 KB", "2 KB", "0 KB"};
    for (int row = 0; row < failsTable()->rowCount(); ++row) {
        QCOMPARE(failsTable()->item(row, 1)->text(), sizes.at(row));
        // Sizes are right-aligned, and neither name nor size can be edited.
        QCOMPARE(failsTable()->item(row, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
        QVERIFY(!(failsTable()->item(row, 0)->flags() & Qt::ItemIsEditable));
        QVERIFY(!(failsTable()->item(row, 1)->flags() & Qt::ItemIsEditable));
    }
    // Clicking any cell selects the whole row of the fails table.
    QCOMPARE(failsTable()->selectionBehavior(), QAbstractItemView::SelectRows);
    // The readable book still reaches the tree beside the broken files.
    QCOMPARE(authors(), QStringList{QStringLiteral("Ann")});
}

void TestPreview::contextActionsNeedALeftClick()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    openPreview();
    // Neither action may open anything: a modal widget here would fail the test.
    action(QStringLiteral("Edit in file"))->trigger();
    action(QStringLiteral("Delete from tree"))->trigger();
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // Not even the field of an edit dialog exists below the window.
    QVERIFY(!preview->findChild<QLineEdit *>(QStringLiteral("authorEdit")));
    // The delete did nothing either: Ann's book A is still there.
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList{QStringLiteral("A")});
}

// Left-click Ann, then open the menu for another row: the actions act on that row.
void TestPreview::contextMenuActsOnTheChosenRow_data()
{
    // edited is what the opened dialog shows: the title for a book row, the author's name for an
    // author row, empty when no dialog may open at all.
    QTest::addColumn<int>("gesture");
    QTest::addColumn<QString>("edited");
    QTest::newRow("right-click on Bob's book") << int(RightClickOnBobsBook) << "B";
    // leftClick made Ann current and opened every author, so two presses of Down go from Ann to A
    // and then to Bob.
    QTest::newRow("Menu key on the row chosen with the keyboard") << int(MenuKeyOnSecondRow) << "Bob";
    QTest::newRow("Shift+F10 on the row chosen with the keyboard") << int(ShiftF10OnSecondRow) << "Bob";
    QTest::newRow("right-click below the rows") << int(RightClickBelowRows) << "";
}

void TestPreview::contextMenuActsOnTheChosenRow()
{
    QFETCH(int, gesture);
    QFETCH(QString, edited);
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Bob"));
    openPreview();
    leftClick(authorIndex(QStringLiteral("Ann")));

    // Over an empty area nothing is chosen: no edit dialog may open then.
    QString seen;
    // Only a case where a dialog should open gets a handler; below the rows none is registered, so
    // no dialog may appear.
    if (!edited.isEmpty()) {
        ModalDriver::answerNext([&seen](QWidget *dialog) {
            auto *titleEdit = dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit"));
            // The title field is shown only for a book row, so a hidden title field means an
            // author row and the author field is read instead.
            seen = titleEdit->isVisible()
                ? titleEdit->text()
                : dialog->findChild<QLineEdit *>(QStringLiteral("authorEdit"))->text();
            // Cancel closes the dialog without changing anything.
            ModalDriver::clickButton(dialog, QStringLiteral("Cancel"));
        });
    }
    bool offered = false;
    ModalDriver::answerMenu([&offered](QMenu *menu) {
        // true only when the menu holds exactly two actions and the first one, Edit in file, is
        // enabled.
        offered = menu->actions().size() == 2 && menu->actions().constFirst()->isEnabled();
        // Choosing the entry opens the edit dialog, answered by the handler above.
        ModalDriver::chooseEntry(menu, QStringLiteral("Edit in file"));
    });
    if (gesture == RightClickOnBobsBook) {
        // Row 0, column 1 below Bob: the path cell of his book B, so a click away from the title
        // still chooses the book.
        rightClick(
            tree()->visualRect(tree()->model()->index(0, 1, authorIndex(QStringLiteral("Bob")))).center());
    } else if (gesture == RightClickBelowRows) {
        // Ten pixels in and five above the viewport's bottom edge, below the four rows of two
        // authors and their books.
        rightClick(QPoint(10, tree()->viewport()->height() - 5));
    } else {
        QTest::keyClick(tree(), Qt::Key_Down);
        QTest::keyClick(tree(), Qt::Key_Down);
        if (gesture == MenuKeyOnSecondRow) {
            // What the platform makes of the Menu key: a context menu event from the keyboard,
            // where the pointer happens to be.
            const QPoint pointer(5, 5);
            // Sent to the view itself, not its viewport, and the keyboard reason tells it to act
            // on the current row, not on the position under the pointer.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, pointer, tree()->mapToGlobal(pointer));
            QApplication::sendEvent(tree(), &event);
        } else
            QTest::keyClick(tree(), Qt::Key_F10, Qt::ShiftModifier);
    }
    // Ann was chosen first, so seeing Bob's title or name proves the menu acted on the row it was
    // opened for.
    QCOMPARE(seen, edited);
    // Over an empty area the menu offers nothing to do.
    QCOMPARE(offered, !edited.isEmpty());
}

void TestPreview::editDialogFields_data()
{
    // A book row is row 1 below Ann, her second book Second; column 1 checks that a click on the
    // path or count cell chooses the same item.
    QTest::addColumn<bool>("bookRow");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("title");
    QTest::newRow("author row") << false << 0 << "Ann"
                                << "";
    QTest::newRow("author row through its second cell") << false << 1 << "Ann"
                                                        << "";
    QTest::newRow("book row") << true << 0 << "Ann"
                              << "Second";
    QTest::newRow("book row through its path cell") << true << 1 << "Ann"
                                                    << "Second";
}

void TestPreview::editDialogFields()
{
    QFETCH(bool, bookRow);
    QFETCH(int, column);
    QFETCH(QString, author);
    QFETCH(QString, title);
    addBook(QStringLiteral("a.epub"), QStringLiteral("First"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("Second"), QStringLiteral("Ann"));
    openPreview();
    const QModelIndex authorRow = authorIndex(QStringLiteral("Ann"), column);
    // Row 1 below Ann is b.epub, titled Second.
    leftClick(bookRow ? tree()->model()->index(1, column, authorIndex(QStringLiteral("Ann"))) : authorRow);

    bool titleShown = false;
    QString seenAuthor;
    QString seenTitle;
    QSize size;
    editWith([&](QWidget *dialog) {
        auto *authorEdit = dialog->findChild<QLineEdit *>(QStringLiteral("authorEdit"));
        auto *titleEdit = dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit"));
        seenAuthor = authorEdit->text();
        seenTitle = titleEdit->text();
        // Visibility is read while the dialog is open and laid out.
        titleShown = titleEdit->isVisible();
        size = dialog->size();
        if (titleShown)
            QVERIFY(authorEdit->geometry().bottom() < titleEdit->geometry().top());
        ModalDriver::clickButton(dialog, QStringLiteral("Cancel"));
    });
    QCOMPARE(seenAuthor, author);
    QCOMPARE(seenTitle, title);
    QCOMPARE(titleShown, bookRow);
    // The same fixed size for author and book rows.
    QCOMPARE(size, QSize(400, 200));
}

void TestPreview::editDialogKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("title");
    // Enter confirms the changed title, so the book then shows Changed.
    QTest::newRow("Enter confirms") << int(Qt::Key_Return) << "Changed";
    // Escape closes the dialog, so the book keeps its title A.
    QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << "A";
}

void TestPreview::editDialogKeys()
{
    QFETCH(int, key);
    QFETCH(QString, title);
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    openPreview();
    // Row 0 below Ann: the book A.
    leftClick(tree()->model()->index(0, 0, authorIndex(QStringLiteral("Ann"))));
    QStringList labels;
    Message message;
    editWith([&](QWidget *dialog) {
        QCOMPARE(dialog->objectName(), QStringLiteral("editDialog"));
        auto *titleEdit = dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit"));
        auto *form = dialog->findChild<QFormLayout *>();
        // labelForField gives the form's label widget; the & of a keyboard shortcut is removed
        // before comparing, so "&Author" counts as "Author".
        for (QLineEdit *field : {dialog->findChild<QLineEdit *>(QStringLiteral("authorEdit")), titleEdit})
            labels.append(
                qobject_cast<QLabel *>(form->labelForField(field))->text().remove(QLatin1Char('&')));
        titleEdit->setText(QStringLiteral("Changed"));
        // A box is answered only for Enter, the one case in which the change is confirmed and
        // reported.
        if (key == Qt::Key_Return)
            answerMessage(&message);
        // The key goes to the title field, where the dialog's keyboard handling takes it.
        QTest::keyClick(titleEdit, Qt::Key(key));
    });
    QCOMPARE(labels, QStringList({"Author", "Title"}));
    // A after Escape, Changed after Enter, as read back into the tree.
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList{title});
    if (key == Qt::Key_Return)
        QCOMPARE(message.text, QStringLiteral("Information has been successfully changed"));
}

void TestPreview::emptyAuthorIsRefused()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    openPreview();
    // A hash of the file before the edit proves later that the refused edit wrote nothing to it.
    const QByteArray before = TestFiles::hash(library + QStringLiteral("/a.epub"));
    leftClick(tree()->model()->index(0, 0, authorIndex(QStringLiteral("Ann"))));

    Message message;
    editWith([&message](QWidget *dialog) {
        // An empty author with the title untouched.
        dialog->findChild<QLineEdit *>(QStringLiteral("authorEdit"))->clear();
        answerMessage(&message);
        ModalDriver::clickButton(dialog, QStringLiteral("Ok"));
    });
    QCOMPARE(message.title, QStringLiteral("Change info"));
    // Compared exactly, double space included.
    QCOMPARE(message.text, QStringLiteral("Fields  not be empty"));
    QCOMPARE(message.icon, QMessageBox::Warning);
    QCOMPARE(TestFiles::hash(library + QStringLiteral("/a.epub")), before);

    // The same item is still chosen: the edit dialog opens for it again.
    QString title;
    editWith([&title](QWidget *dialog) {
        title = dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit"))->text();
        ModalDriver::clickButton(dialog, QStringLiteral("Cancel"));
    });
    // The item chosen before the refusal is still the target.
    QCOMPARE(title, QStringLiteral("A"));
}

void TestPreview::emptyTitleIsPassedOn()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    openPreview();
    leftClick(tree()->model()->index(0, 0, authorIndex(QStringLiteral("Ann"))));
    Message message;
    editWith([&message](QWidget *dialog) {
        // The same edit with the title emptied instead: it is accepted.
        dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit"))->clear();
        answerMessage(&message);
        ModalDriver::clickButton(dialog, QStringLiteral("Ok"));
    });
    QCOMPARE(message.text, QStringLiteral("Information has been successfully changed"));
    // The book row now shows an empty title.
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList{QString()});
}

void TestPreview::editMessages_data()
{
    const QStringList none;
    // The one file expected in the fails table when a.epub is spoilt.
    const QStringList brokenBook{QStringLiteral("a.epub")};
    // Ann's book A (a.epub) or Ann herself becomes Zoe; a.epub may be broken before, or the
    // change cancelled after the first book.
    QTest::addColumn<bool>("bookRow");
    QTest::addColumn<bool>("fileBroken");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("authorsAfter");
    QTest::addColumn<QStringList>("failedAfter");
    // A change to one book ends with an information box.
    QTest::newRow("book changed") << true << false << false << "Information has been successfully changed"
                                  << int(QMessageBox::Information) << QStringList{"Ann", "Zoe"} << none;
    // Editing a spoilt book fails as a whole, with a warning and nothing changed.
    QTest::newRow("book file broken meanwhile")
        << true << true << false << "Error : info was not changed" << int(QMessageBox::Warning)
        << QStringList{"Ann"} << brokenBook;
    // A rename that fails for one book still ends with an information box, but with a different
    // text.
    QTest::newRow("author changed with one broken book")
        << false << true << false << "Operation completed with error" << int(QMessageBox::Information)
        << QStringList{"Zoe"} << brokenBook;
    QTest::newRow("author change cancelled")
        << false << false << true << "Proccess stoped" << int(QMessageBox::Information)
        << QStringList{"Ann", "Zoe"} << none;
}

void TestPreview::editMessages()
{
    QFETCH(bool, bookRow);
    QFETCH(bool, fileBroken);
    QFETCH(bool, cancel);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(QStringList, authorsAfter);
    QFETCH(QStringList, failedAfter);
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Ann"));
    openPreview();
    // Either the book A or the author row Ann is chosen as the target.
    leftClick(bookRow ? tree()->model()->index(0, 0, authorIndex(QStringLiteral("Ann")))
                      : authorIndex(QStringLiteral("Ann")));
    // The file is spoilt after the preview read it, so the tree still lists it and only the edit
    // finds it unreadable.
    if (fileBroken)
        QVERIFY(TestFiles::write(library + QStringLiteral("/a.epub"), "not a zip any more"));
    if (cancel)
        ModalDriver::cancelProgressAt(preview.get(), QStringLiteral(" 1  book has been changed ..."));
    QString label;
    // -1 stays if no progress dialog was ever seen.
    int maximum = -1;
    int value = -1;
    watchProgress(&label, &maximum, &value);

    Message message;
    editWith([&message](QWidget *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("authorEdit"))->setText(QStringLiteral("Zoe"));
        answerMessage(&message);
        ModalDriver::clickButton(dialog, QStringLiteral("Ok"));
    });
    QCOMPARE(message.title, QStringLiteral("Change info"));
    QCOMPARE(message.text, text);
    QCOMPARE(int(message.icon), icon);

    // Whatever happened, the tree shows what the files now say.
    QCOMPARE(authors(), authorsAfter);
    QCOMPARE(failedFiles(), failedAfter);
    // The one book changed before the cancel is under Zoe now.
    if (cancel)
        QCOMPARE(titlesOf(QStringLiteral("Zoe")), QStringList{QStringLiteral("A")});
    // Renaming an author shows how many of its books are done.
    if (!bookRow) {
        // Renaming Ann touches her two books, so the bar's maximum is 2 and, without a cancel, it
        // ends at 2.
        QCOMPARE(maximum, 2);
        if (!cancel) // a cancel resets the bar
            QCOMPARE(value, 2);
    }
    // The changed book is still the one chosen.
    if (bookRow && !fileBroken) {
        QString chosen;
        editWith([&chosen](QWidget *dialog) {
            chosen = dialog->findChild<QLineEdit *>(QStringLiteral("authorEdit"))->text() + QLatin1Char('/')
                + dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit"))->text();
            ModalDriver::clickButton(dialog, QStringLiteral("Cancel"));
        });
        // The author field shows the new name and the title is unchanged, so the same book is
        // still chosen after the tree was rebuilt.
        QCOMPARE(chosen, QStringLiteral("Zoe/A"));
    }
}

void TestPreview::deleteBookKeepsAuthorRow()
{
    // Ten bytes that no reader takes for a book, so the fails table has one row before any delete.
    QVERIFY(TestFiles::write(library + QStringLiteral("/broken.epub"), QByteArray(10, 'x')));
    files.append(QStringLiteral("broken.epub"));
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Bob"));
    openPreview();
    QCOMPARE(failedFiles(), QStringList{QStringLiteral("broken.epub")});
    // Row 0, column 1 below Ann: the path cell of her only book, a.epub.
    leftClick(tree()->model()->index(0, 1, authorIndex(QStringLiteral("Ann"))));

    // A success is told in the status line, without a message box to click away.
    action(QStringLiteral("Delete from tree"))->trigger();
    QCOMPARE(statusText(), QStringLiteral("Item has been successfully deleted"));
    // Ann's row stays even with no books left below it.
    QCOMPARE(authors(), QStringList({"Ann", "Bob"}));
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList());
    // What could not be read is still listed.
    QCOMPARE(failedFiles(), QStringList{QStringLiteral("broken.epub")});
    // Bob still has a book, so the transfer stays possible.
    QVERIFY(transferButton()->isEnabled());
    // The file itself stays in the library: only the tree row goes.
    QVERIFY(QFile::exists(library + QStringLiteral("/a.epub")));
}

void TestPreview::deleteLastAuthorDisablesTransfer()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    openPreview();
    leftClick(authorIndex(QStringLiteral("Ann")));
    // Deleting the only author empties the tree, and with it the transfer goes off.
    action(QStringLiteral("Delete from tree"))->trigger();
    QCOMPARE(statusText(), QStringLiteral("Item has been successfully deleted"));
    QCOMPARE(tree()->model()->rowCount(), 0);
    QVERIFY(!transferButton()->isEnabled());
}

// Left out by their files: an edit reads every file again, and a new preview of the
// same search is handed what was left out.
void TestPreview::leftOutStaysOut()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("Same"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("Same"), QStringLiteral("Ann"));
    // c.epub and d.epub give two more authors, Bob and Cy, one book each.
    addBook(QStringLiteral("c.epub"), QStringLiteral("C"), QStringLiteral("Bob"));
    addBook(QStringLiteral("d.epub"), QStringLiteral("D"), QStringLiteral("Cy"));
    openPreview();
    // Row 1 below Ann: of her two books titled Same, the second one, b.epub, is removed.
    leftClick(tree()->model()->index(1, 0, authorIndex(QStringLiteral("Ann"))));
    action(QStringLiteral("Delete from tree"))->trigger();
    leftClick(authorIndex(QStringLiteral("Cy")));
    action(QStringLiteral("Delete from tree"))->trigger();
    // What is left after the two deletes, before any edit.
    QCOMPARE(shown(), QStringLiteral("Ann[Same] Bob[C]"));

    leftClick(authorIndex(QStringLiteral("Bob")));
    Message message;
    editWith([&message](QWidget *dialog) {
        // Renaming Bob to Bea makes the preview read the files again.
        dialog->findChild<QLineEdit *>(QStringLiteral("authorEdit"))->setText(QStringLiteral("Bea"));
        answerMessage(&message);
        ModalDriver::clickButton(dialog, QStringLiteral("Ok"));
    });
    QCOMPARE(message.text, QStringLiteral("Information has been successfully changed"));
    // This edit is reported in a message box, and the status line of the earlier deletes is
    // cleared.
    QCOMPARE(statusText(), QString());
    QCOMPARE(shown(), QStringLiteral("Ann[Same] Bea[C]"));
    // The Same left under Ann is still a.epub, so b.epub stayed out rather than coming back in
    // place of a.epub.
    QCOMPARE(tree()->model()->index(0, 1, authorIndex(QStringLiteral("Ann"))).data().toString(),
             QStringLiteral("a.epub"));

    const QStringList leftOut = preview->leftOutBooks();
    // The two removed books, compared as an ordered list.
    QCOMPARE(leftOut, QStringList({"b.epub", "d.epub"}));
    // The new window gets the same files plus leftOut; it replaces the old one without
    // openPreview, so it is shown but not waited on.
    preview.reset(new ProcessLib(library, destination, database, files, leftOut));
    preview->show();
    // The books left out before stay out of the new window.
    QCOMPARE(shown(), QStringLiteral("Ann[Same] Bea[C]"));
}

void TestPreview::deleteSeveralWithTheDeleteKey()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Ann"));
    addBook(QStringLiteral("c.epub"), QStringLiteral("C"), QStringLiteral("Bob"));
    addBook(QStringLiteral("d.epub"), QStringLiteral("D"), QStringLiteral("Cy"));
    openPreview();
    // Ann's first book, A, is chosen.
    leftClick(tree()->model()->index(0, 0, authorIndex(QStringLiteral("Ann"))));
    // Ctrl adds Bob's author row to the selection and keeps A chosen.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      tree()->visualRect(authorIndex(QStringLiteral("Bob"))).center());
    // Delete acts on every selected item at once, and the key goes to the tree directly.
    QTest::keyClick(tree(), Qt::Key_Delete);
    // One book and one author are two items.
    QCOMPARE(statusText(), QStringLiteral("2 items have been successfully deleted"));
    // Ann keeps B; Bob with his book C is gone.
    QCOMPARE(shown(), QStringLiteral("Ann[B] Cy[D]"));
    // The row after the one acted on is chosen now.
    QCOMPARE(tree()->currentIndex().data().toString(), QStringLiteral("Cy"));
}

// After an edit and a delete the same authors are open, the tree has not moved, and the
// changed book, or the one after the deleted one, is chosen.
void TestPreview::editsKeepThePlace()
{
    // Forty authors named with two digits, Author 00 to Author 39, two books each; i = 3 gives
    // "Author 03". The tree is then tall enough to scroll, and the names sort in number order.
    for (int i = 0; i < 40; ++i) {
        const QString author = QStringLiteral("Author %1").arg(i, 2, 10, QLatin1Char('0'));
        addBook(author + QStringLiteral("/one.epub"), QStringLiteral("One"), author);
        addBook(author + QStringLiteral("/two.epub"), QStringLiteral("Two"), author);
    }
    openPreview();
    const QStringList open{QStringLiteral("Author 03"), QStringLiteral("Author 20")};
    // Only these two authors are opened; the click below does not use leftClick, whose expandAll
    // would open every author.
    for (const QString &author : open)
        tree()->expand(authorIndex(author));
    const QModelIndex book = tree()->model()->index(0, 0, authorIndex(QStringLiteral("Author 20")));
    // Centring Author 20's first book scrolls the tree, so the "has not moved" checks below
    // compare against a non-zero position.
    tree()->scrollTo(book, QAbstractItemView::PositionAtCenter);
    const int scroll = tree()->verticalScrollBar()->value();
    QVERIFY(scroll > 0);
    // The book's rectangle is valid because its author was opened above.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, tree()->visualRect(book).center());

    Message message;
    editWith([&message](QWidget *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit"))->setText(QStringLiteral("First"));
        answerMessage(&message);
        ModalDriver::clickButton(dialog, QStringLiteral("Ok"));
    });
    QCOMPARE(message.text, QStringLiteral("Information has been successfully changed"));
    QStringList expanded;
    // Collects every author still open after the edit, to compare with the two opened before.
    for (const QString &author : authors()) {
        if (tree()->isExpanded(authorIndex(author)))
            expanded.append(author);
    }
    QCOMPARE(expanded, open);
    QCOMPARE(tree()->verticalScrollBar()->value(), scroll);
    // The renamed title First replaces One in the current row, and the selected row's path cell
    // still names Author 20/one.epub.
    QCOMPARE(tree()->currentIndex().data().toString(), QStringLiteral("First"));
    QCOMPARE(tree()->selectionModel()->selectedRows(1).value(0).data().toString(),
             QStringLiteral("Author 20/one.epub"));

    // After the dialog and the message box, the window is made active again and the tree takes
    // focus, so the Delete key reaches it.
    preview->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(preview.get()));
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_Delete);
    QVERIFY(tree()->isExpanded(authorIndex(QStringLiteral("Author 03"))));
    QCOMPARE(tree()->verticalScrollBar()->value(), scroll);
    // Deleting one.epub makes the next book of the same author, two.epub, current.
    QCOMPARE(tree()->currentIndex().siblingAtColumn(1).data().toString(),
             QStringLiteral("Author 20/two.epub"));
}

void TestPreview::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Whether the first book shown is then edited through the filter.
    QTest::addColumn<bool>("editFirstBook");
    QTest::newRow("nothing typed") << ""
                                   << "Ann[Alpha,Beta] Bob[Gamma] Zoë[Alpine]" << false;
    // Matching ignores case: bOB finds Bob, ETA finds Beta.
    QTest::newRow("an author shows all its books") << "bOB"
                                                   << "Bob[Gamma]" << false;
    QTest::newRow("a title keeps its author") << "ETA"
                                              << "Ann[Beta]" << true;
    // alp matches the titles Alpha and Alpine; Ann stays as the author row of Alpha only, and Beta
    // is hidden.
    QTest::newRow("authors and titles") << "alp"
                                        << "Ann[Alpha] Zoë[Alpine]" << false;
    // ë is matched as itself, not dropped or mangled.
    QTest::newRow("letters beyond ASCII") << "zoë"
                                          << "Zoë[Alpine]" << false;
    QTest::newRow("no match") << "zzz"
                              << "" << false;
}

void TestPreview::filter()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, editFirstBook);
    addBook(QStringLiteral("a.epub"), QStringLiteral("Alpha"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("Beta"), QStringLiteral("Ann"));
    addBook(QStringLiteral("c.epub"), QStringLiteral("Gamma"), QStringLiteral("Bob"));
    addBook(QStringLiteral("d.epub"), QStringLiteral("Alpine"), QStringLiteral("Zoë"));
    openPreview();
    // Fatal mode stops the test at the first inconsistent model signal while the filter changes
    // the rows.
    QAbstractItemModelTester tester(tree()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The filter field has focus from the start, so typing in the window goes to it.
    QVERIFY(filterEdit()->hasFocus());
    for (const QChar letter : text) {
        // One key event per character, carrying only its text, including ë, as typed text arrives.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(letter));
        QApplication::sendEvent(filterEdit(), &press);
    }
    QCOMPARE(filterEdit()->text(), text);
    QCOMPARE(this->shown(), shown);
    // Beside each author the number of all its books; the name itself stays as it is.
    const QHash<QString, QString> counts{{QStringLiteral("Ann"), QStringLiteral("2 books")},
                                         {QStringLiteral("Bob"), QStringLiteral("1 book")},
                                         {QStringLiteral("Zoë"), QStringLiteral("1 book")}};
    // The count is of all the author's books, not of those shown: with ETA typed, Ann shows only
    // Beta yet reads "2 books".
    for (const QString &author : authors())
        QCOMPARE(authorIndex(author, 1).data().toString(), counts.value(author));

    // An edit through the filter changes the book chosen, and the filter stays.
    if (editFirstBook) {
        // Row 0 of the first author shown: with ETA typed, Ann's only visible book, Beta.
        leftClick(tree()->model()->index(0, 0, tree()->model()->index(0, 0)));
        Message message;
        editWith([&message](QWidget *dialog) {
            dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit"))->setText(QStringLiteral("Betamax"));
            answerMessage(&message);
            ModalDriver::clickButton(dialog, QStringLiteral("Ok"));
        });
        // The new title Betamax still matches ETA, so the book stays visible and the filter text
        // stays in effect.
        QCOMPARE(this->shown(), QStringLiteral("Ann[Betamax]"));
        Book onDisk;
        // Reads b.epub back from the library with Book, so the new title is checked in the file,
        // not only in the tree.
        QCOMPARE(onDisk.Initialize(QStringLiteral("b.epub"), library), int(Book::StatusOk));
        QCOMPARE(onDisk.Title(), QStringLiteral("Betamax"));
    }
}

void TestPreview::sortByColumn()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("bob"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Ann"));
    addBook(QStringLiteral("c.epub"), QStringLiteral("C"), QStringLiteral("Ann"));
    addBook(QStringLiteral("d.epub"), QStringLiteral("D"), QStringLiteral("Cy"));
    openPreview();
    QHeaderView *header = tree()->header();
    const auto clickHeader = [header](int section) {
        // Ten pixels into the section and halfway down the header.
        const QPoint at(header->sectionViewportPosition(section) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    // Before any click the order is by character code, capitals first: Ann, Cy, bob.
    QCOMPARE(authors(), QStringList({"Ann", "Cy", "bob"}));
    clickHeader(0);
    // A first click on the author header sorts ascending without regard to case.
    QCOMPARE(authors(), QStringList({"Ann", "bob", "Cy"}));
    clickHeader(0);
    // A second click on the same header reverses the order.
    QCOMPARE(authors(), QStringList({"Cy", "bob", "Ann"}));
    clickHeader(1);
    // By the count column, Ann's "2 books" sorts after the "1 book" authors.
    QCOMPARE(authors().last(), QStringLiteral("Ann"));
    QCOMPARE(authorIndex(QStringLiteral("Ann"), 1).data().toString(), QStringLiteral("2 books"));
}

void TestPreview::readingCanBeCancelled()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Bob"));
    // Registered on the test object before the window exists, since the books are read while the
    // constructor runs; the handler cancels at the first book's label.
    ModalDriver::cancelProgressAt(this, QStringLiteral("Reading book 1 of 2 ..."));
    preview.reset(new ProcessLib(library, destination, database, files));
    QVERIFY(!preview->isBuilt());
    // Exactly one log line reports the cancelled preview.
    QCOMPARE(capture->messages(Logging::Info).filter(QStringLiteral("Preview cancelled")).size(), 1);

    // A second window, with no cancel registered, reads every book.
    preview.reset(new ProcessLib(library, destination, database, files));
    QVERIFY(preview->isBuilt());
}

void TestPreview::transferWritesShelvesAndCopies()
{
    // A book two folders deep, to show that the folder structure below the author is kept.
    addBook(QStringLiteral("Ann Author/Deep/First.epub"), QStringLiteral("First"),
            QStringLiteral("Ann Author"));
    addBook(QStringLiteral("Bob/Second.epub"), QStringLiteral("Second"), QStringLiteral("Bob"));
    openPreview();
    const Message message = transfer();
    QCOMPARE(message.text, QStringLiteral("Proccess finished"));
    // Copies keep their paths below destination and match the library files by hash.
    QCOMPARE(TestFiles::hash(destination + QStringLiteral("/Ann Author/Deep/First.epub")),
             TestFiles::hash(library + QStringLiteral("/Ann Author/Deep/First.epub")));
    QCOMPARE(TestFiles::hash(destination + QStringLiteral("/Bob/Second.epub")),
             TestFiles::hash(library + QStringLiteral("/Bob/Second.epub")));
    QCOMPARE(SqliteShell::rows(
                 database, QStringLiteral("SELECT ShelfName, ContentId FROM ShelfContent ORDER BY rowid")),
             QStringList({"'Favourites','file:///mnt/onboard/Books/Old Author/Old Book.epub'",
                          "'Ann Author','file:///mnt/onboard/Books/Ann Author/Deep/First.epub'",
                          "'Bob','file:///mnt/onboard/Books/Bob/Second.epub'"}));
    // One new shelf per author, after the shelf already there.
    QCOMPARE(SqliteShell::rows(database, QStringLiteral("SELECT Id FROM Shelf ORDER BY rowid")),
             QStringList({"'Favourites'", "'Ann Author'", "'Bob'"}));
    // Nothing is left behind on the reader but the books, and the working folder stays put.
    QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"Ann Author", "Bob"}));
    QVERIFY(QDir::currentPath() != QDir(destination).absolutePath());
    // A backup of the reader's database was made, in the user's data folder, before
    // anything was written.
    QDirIterator backups(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                             + QStringLiteral("/backups"),
                         {QStringLiteral("KoboReader-*.sqlite")}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(backups.hasNext());
    // Exactly one log line tells where the backup went.
    QCOMPARE(capture->messages(Logging::Info).filter(QStringLiteral("Database backed up to - ")).size(), 1);
}

void TestPreview::transferCancelledAfterFirstBook()
{
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Bob/b.epub"), QStringLiteral("B"), QStringLiteral("Bob"));
    addBook(QStringLiteral("Cy/c.epub"), QStringLiteral("C"), QStringLiteral("Cy"));
    openPreview();
    // Cancels when the label first reports one book transferred, so Ann's copy is finished and
    // Bob's never starts.
    ModalDriver::cancelProgressAt(preview.get(), QStringLiteral(" 1  book has been transfered ..."));
    const Message message = transfer();
    QCOMPARE(message.title, QStringLiteral("Fill libs"));
    // A cancelled run ends with its own text, not the finished one.
    QCOMPARE(message.text, QStringLiteral("Proccess was stopped"));
    QVERIFY(QFile::exists(destination + QStringLiteral("/Ann/a.epub")));
    QVERIFY(!QFile::exists(destination + QStringLiteral("/Bob/b.epub")));
    // What was done before the stop is saved.
    QCOMPARE(SqliteShell::rows(database, QStringLiteral("SELECT Id FROM Shelf ORDER BY rowid")),
             QStringList({"'Favourites'", "'Ann'"}));
}

void TestPreview::bookAlreadyOnReader()
{
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Ann/b.epub"), QStringLiteral("B"), QStringLiteral("Ann"));
    // A five-byte file already at a.epub's place on the reader, with other contents than the
    // library copy.
    QVERIFY(TestFiles::write(destination + QStringLiteral("/Ann/a.epub"), QByteArray(5, 'x')));
    const QByteArray onReader = TestFiles::hash(destination + QStringLiteral("/Ann/a.epub"));
    openPreview();
    QString lastLabel;
    int maximum = -1;
    int value = -1;
    // Samples the transfer's progress dialog until the run ends.
    watchProgress(&lastLabel, &maximum, &value);
    const Message message = transfer();
    QCOMPARE(message.text, QStringLiteral("Proccess finished"));
    QCOMPARE(message.icon, QMessageBox::Information);
    // a.epub counts as already on the reader and in another version; only b.epub is copied.
    QCOMPARE(message.counts,
             QStringLiteral("Copied: 1\nAlready on the reader: 1 (1 of them in another version, "
                            "which the reader keeps)\nFailed: 0"));
    // The reader's own version is never overwritten, and it is on the shelf.
    QCOMPARE(TestFiles::hash(destination + QStringLiteral("/Ann/a.epub")), onReader);
    QVERIFY(QFile::exists(destination + QStringLiteral("/Ann/b.epub")));
    // Both books are shelved under Ann, the one the reader already had included.
    QCOMPARE(
        SqliteShell::rows(database,
                          QStringLiteral("SELECT ContentId FROM ShelfContent WHERE ShelfName = 'Ann' "
                                         "ORDER BY ContentId")),
        QStringList({"'file:///mnt/onboard/Books/Ann/a.epub'", "'file:///mnt/onboard/Books/Ann/b.epub'"}));
    // The last label seen counts both books, the kept one included.
    QCOMPARE(lastLabel, QStringLiteral(" 2  book has been transfered ..."));
    // The bar shows how far the run is.
    QCOMPARE(maximum, 2);
    QCOMPARE(value, 2);
    // No error was logged on the way.
    QCOMPARE(capture->messages(Logging::Error), QStringList());
    QCOMPARE(failsTable()->rowCount(), 0);
}

void TestPreview::transferRefused_data()
{
    // Relative to reader: the normal place of the database.
    const QString readerDatabase = QStringLiteral(".kobo/KoboReader.sqlite");
    // Relative to the test's temporary folder: destination as init() makes it.
    const QString readerBooks = QStringLiteral("reader/Books");
    // The database below the reader's folder, made anew from the script where there is one;
    // the destination below the test's folder, made where asked.
    QTest::addColumn<QString>("databaseFile");
    QTest::addColumn<QByteArray>("databaseScript");
    QTest::addColumn<QString>("destinationFolder");
    QTest::addColumn<bool>("destinationMade");
    QTest::addColumn<QString>("named");
    // A database path below a folder that does not exist, so nothing can be opened there.
    QTest::newRow("database cannot be opened")
        << "missing/KoboReader.sqlite" << QByteArray() << readerBooks << true << "missing/KoboReader.sqlite";
    // The script replaces the database with one holding only a single unrelated table.
    QTest::newRow("not a reader's database") << readerDatabase << QByteArray("CREATE TABLE Other (x);\n")
                                             << readerBooks << true << ".kobo/KoboReader.sqlite";
    // The destination is never made.
    QTest::newRow("destination missing")
        << readerDatabase << QByteArray() << "reader/Missing" << false << "Missing";
    // elsewhere lies beside reader in the temporary folder, not inside it.
    QTest::newRow("destination outside the reader")
        << readerDatabase << QByteArray() << "elsewhere" << true << "elsewhere";
}

void TestPreview::transferRefused()
{
    QFETCH(QString, databaseFile);
    QFETCH(QByteArray, databaseScript);
    QFETCH(QString, destinationFolder);
    QFETCH(bool, destinationMade);
    QFETCH(QString, named);
    // A broken file listed first, so the fails table has a row that must stay unchanged by the
    // refusal.
    QVERIFY(TestFiles::write(library + QStringLiteral("/broken.epub"), QByteArray(3, 'x')));
    files.append(QStringLiteral("broken.epub"));
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    database = reader + QLatin1Char('/') + databaseFile;
    if (!databaseScript.isEmpty()) {
        // The old file is removed first, so the script builds the whole database anew.
        QVERIFY(QFile::remove(database));
        QVERIFY(SqliteShell::run(database, databaseScript));
    }
    // Set after init(), so only this test's window sees the changed destination.
    destination = dir->filePath(destinationFolder);
    if (destinationMade)
        QVERIFY(QDir().mkpath(destination));
    // A full dump before and after proves the refusal changed nothing in the database.
    const QStringList before = SqliteShell::dump(database);
    openPreview();

    Message message;
    // Only a message box is answered, no plan: the refusal comes before any plan is shown.
    answerMessage(&message);
    transferButton()->click();
    QCOMPARE(message.title, QStringLiteral("Fill libs"));
    QCOMPARE(message.icon, QMessageBox::Warning);
    // named is the part of the message that tells which file or folder stopped the transfer.
    QVERIFY2(message.text.contains(named), qPrintable(message.text));
    QCOMPARE(SqliteShell::dump(database), before);
    // No book was copied, whether or not destination exists.
    QVERIFY(!QFile::exists(destination + QStringLiteral("/Ann/a.epub")));
    // The fails table still shows what it showed.
    QCOMPARE(failedFiles(), QStringList{QStringLiteral("broken.epub")});
}

void TestPreview::backupCannotBeMade()
{
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    const QString backups
        = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/backups");
    // Any folder of that name is removed, so the file below can take its place.
    QDir(backups).removeRecursively();
    QVERIFY(TestFiles::write(backups, QByteArray(1, 'x'))); // a file where the folder should be
    const QStringList before = SqliteShell::dump(database);
    openPreview();
    // transfer() accepts the plan, so the failure comes from the backup step after it.
    const Message message = transfer();
    QVERIFY(QFile::remove(backups));
    QCOMPARE(message.title, QStringLiteral("Fill libs"));
    QCOMPARE(message.icon, QMessageBox::Warning);
    // Without a backup, nothing in the database was changed and no book was copied.
    QCOMPARE(SqliteShell::dump(database), before);
    QVERIFY(!QFile::exists(destination + QStringLiteral("/Ann/a.epub")));
}

void TestPreview::failsTableGivesReasons()
{
    // Thirty bytes that are not a ZIP archive.
    QVERIFY(TestFiles::write(library + QStringLiteral("/notzip.epub"), QByteArray(30, 'x')));
    // A ZIP with a valid mimetype entry but no package document.
    QVERIFY(EpubBuilder()
                .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
                .add(QStringLiteral("OEBPS/chapter.xhtml"), "<html/>")
                .write(library + QStringLiteral("/nopackage.epub")));
    files << QStringLiteral("notzip.epub") << QStringLiteral("nopackage.epub");
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Ann/gone.epub"), QStringLiteral("Gone"), QStringLiteral("Ann"));
    // Why?.epub and WHY_.epub: on the reader the ? becomes _, and names differing only in case are
    // one file there, so the two clash.
    addBook(QStringLiteral("Bob/Why?.epub"), QStringLiteral("Why"), QStringLiteral("Bob"));
    addBook(QStringLiteral("Bob/WHY_.epub"), QStringLiteral("Why not"), QStringLiteral("Bob"));
    openPreview();
    QCOMPARE(failsTable()->horizontalHeaderItem(2)->text(), QStringLiteral("Reason"));
    // Rows follow the order of files: notzip.epub first, nopackage.epub second.
    QCOMPARE(failsTable()->item(0, 2)->text(), QStringLiteral("not a ZIP archive, or damaged"));
    QCOMPARE(failsTable()->item(1, 2)->text(), QStringLiteral("no package document (content.opf)"));

    // Removed after the preview read it, and two names that are one file on the reader.
    QVERIFY(QFile::remove(library + QStringLiteral("/Ann/gone.epub")));
    const Message message = transfer();
    QCOMPARE(message.text, QStringLiteral("Proccess finished"));
    // The run finishes but with failures, so the icon is a warning.
    QCOMPARE(message.icon, QMessageBox::Warning);
    // Traced: a.epub is copied; gone.epub and both clashing Bob books fail.
    QCOMPARE(message.counts, QStringLiteral("Copied: 1\nAlready on the reader: 0\nFailed: 3"));
    // The fails table now lists what failed in this run, in place of the reading failures shown
    // before.
    QCOMPARE(failedFiles(), QStringList({"Ann/gone.epub", "Bob/Why?.epub", "Bob/WHY_.epub"}));
    QCOMPARE(failsTable()->item(0, 2)->text(), QStringLiteral("no longer in the library folder"));
    QCOMPARE(failsTable()->item(1, 2)->text(),
             QStringLiteral("would be the same file on the reader as Bob/WHY_.epub"));
    QCOMPARE(failsTable()->item(2, 2)->text(),
             QStringLiteral("would be the same file on the reader as Bob/Why?.epub"));
    // No Bob folder is made when none of his books could be copied.
    QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Ann")});
    // Only the copied book is shelved.
    QCOMPARE(SqliteShell::rows(database,
                               QStringLiteral("SELECT ContentId FROM ShelfContent WHERE ShelfName != "
                                              "'Favourites'")),
             QStringList{QStringLiteral("'file:///mnt/onboard/Books/Ann/a.epub'")});
}

void TestPreview::cancelAtThePlanWritesNothing()
{
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    const QStringList before = SqliteShell::dump(database);
    openPreview();
    bool seen = false;
    // Cancel on the plan closes it without any transfer.
    ModalDriver::answerNext([&seen](QWidget *plan) {
        seen = plan->objectName() == QStringLiteral("transferPlan");
        ModalDriver::clickButton(plan, QStringLiteral("Cancel"));
    });
    transferButton()->click();
    QVERIFY(seen);
    // Nothing else opens after the cancel.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(SqliteShell::dump(database), before);
    QVERIFY(!QFile::exists(destination + QStringLiteral("/Ann")));
    // Cancelling at the plan does not even make a backup.
    QVERIFY(!QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                               + QStringLiteral("/backups")));
}

// New, present, changed, vanished and clashing books, and a name changed for the
// reader: the run ends with the figures the plan showed.
void TestPreview::planFiguresMatchOutcome()
{
    addBook(QStringLiteral("Ann/New.epub"), QStringLiteral("New"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Ann/Present.epub"), QStringLiteral("Present"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Ann/Changed.epub"), QStringLiteral("Changed"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Bob/Gone.epub"), QStringLiteral("Gone"), QStringLiteral("Bob"));
    addBook(QStringLiteral("Bob/a.epub"), QStringLiteral("One"), QStringLiteral("Bob"));
    // a.epub and A.epub clash by case on the reader.
    addBook(QStringLiteral("Bob/A.epub"), QStringLiteral("Two"), QStringLiteral("Bob"));
    // A book without an author; the colon in its name is changed to _ on the reader.
    addBook(QStringLiteral("Cy/Who: me.epub"), QStringLiteral("Who"), QString());
    QVERIFY(QDir().mkpath(destination + QStringLiteral("/Ann")));
    // Present.epub: an identical copy already on the reader; Changed.epub: a different file at the
    // same place.
    QVERIFY(QFile::copy(library + QStringLiteral("/Ann/Present.epub"),
                        destination + QStringLiteral("/Ann/Present.epub")));
    QVERIFY(TestFiles::write(destination + QStringLiteral("/Ann/Changed.epub"), "older"));
    openPreview();
    // Removed after the preview read it, so the plan must count it as refused.
    QVERIFY(QFile::remove(library + QStringLiteral("/Bob/Gone.epub")));

    QMap<QString, QString> figures;
    Message message;
    ModalDriver::answerNext([&](QWidget *plan) {
        for (QLabel *label : plan->findChildren<QLabel *>()) {
            // Only the first word of each count label is kept, the number itself.
            if (label->objectName().endsWith(QStringLiteral("Count")))
                figures.insert(label->objectName(), label->text().section(QLatin1Char(' '), 0, 0));
        }
        answerMessage(&message);
        acceptPlan(plan);
    });
    transferButton()->click();
    // Traced: New and Who are copied (2); Present is there already (1); Changed is kept in the
    // reader's version (1); Gone, a and A are refused (3); Who: me is renamed (1).
    QCOMPARE(figures.value(QStringLiteral("copyCount")), QStringLiteral("2"));
    QCOMPARE(figures.value(QStringLiteral("presentCount")), QStringLiteral("1"));
    QCOMPARE(figures.value(QStringLiteral("keptCount")), QStringLiteral("1"));
    QCOMPARE(figures.value(QStringLiteral("refusedCount")), QStringLiteral("3"));
    QCOMPARE(figures.value(QStringLiteral("renameCount")), QStringLiteral("1"));
    // Ann's, and the shelf of the book without an author.
    QCOMPARE(figures.value(QStringLiteral("shelfCount")), QStringLiteral("2"));
    QCOMPARE(figures.value(QStringLiteral("noAuthorCount")), QStringLiteral("1"));
    // The message's counts are built from the plan's figures: already on the reader is present
    // plus kept, 1 + 1 = 2.
    QCOMPARE(
        message.counts,
        QStringLiteral(
            "Copied: %1\nAlready on the reader: %2 (%3 of them in another version, which the reader "
            "keeps)\nFailed: %4")
            .arg(figures.value(QStringLiteral("copyCount")))
            .arg(figures.value(QStringLiteral("presentCount")).toInt()
                 + figures.value(QStringLiteral("keptCount")).toInt())
            .arg(figures.value(QStringLiteral("keptCount")), figures.value(QStringLiteral("refusedCount"))));
    // The three refused books are the three rows of the fails table.
    QCOMPARE(failsTable()->rowCount(), 3);
    QCOMPARE(shelvedFilesMissing(), QStringList());
    // The colon of "Who: me" became _ in the copied file's name.
    QVERIFY(QFile::exists(destination + QStringLiteral("/Cy/Who_ me.epub")));
}

bool TestPreview::mountOnDestination(const QStringList &mountArguments)
{
    // Without root no mount is tried and false is returned, so callers skip.
    if (geteuid() != 0)
        return false;
    // The first argument is the program, the rest its options, and destination goes last as the
    // mount point.
    if (!runTool(mountArguments.first(), mountArguments.mid(1) << destination))
        return false;
    // Recorded only after a successful mount, so cleanup() unmounts only what was mounted.
    mounted.append(destination);
    return true;
}

// The shelf entries of the run whose content id names no file on the reader.
QStringList TestPreview::shelvedFilesMissing() const
{
    QStringList missing;
    const QString prefix = QStringLiteral("'file:///mnt/onboard/Books/");
    const QStringList ids = SqliteShell::rows(
        database, QStringLiteral("SELECT ContentId FROM ShelfContent WHERE ShelfName != 'Favourites'"));
    for (const QString &id : ids) {
        // An id with another prefix counts as missing too.
        if (!id.startsWith(prefix)
            || !QFileInfo(destination + QLatin1Char('/') + id.mid(prefix.size()).chopped(1)).isFile())
            missing.append(id);
    }
    return missing;
}

void TestPreview::databaseHeldByAnotherProgram()
{
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    const QStringList before = SqliteShell::dump(database);
    openPreview();
    QProcess holder;
    // The sqlite3 shell takes a write lock with BEGIN IMMEDIATE and keeps it while its input stays
    // open.
    holder.start(QStringLiteral("sqlite3"), {database});
    holder.write("BEGIN IMMEDIATE;\nSELECT 'held';\n");
    // The output of the SELECT proves the lock is taken before the transfer starts.
    QVERIFY(holder.waitForReadyRead(10000));

    const Message message = transfer();
    // Closing the input ends the shell and releases the lock, only after the transfer has given
    // up.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(message.title, QStringLiteral("Fill libs"));
    QCOMPARE(message.icon, QMessageBox::Warning);
    QVERIFY2(message.text.contains(QStringLiteral("in use by another program")), qPrintable(message.text));
    QCOMPARE(SqliteShell::dump(database), before);
    // Not even Ann's folder was made on the reader.
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/Ann")));
}

void TestPreview::readerFillsUp()
{
    // A 3 MiB tmpfs mounted on destination, so the reader's space is small and known.
    if (!mountOnDestination({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
                             QStringLiteral("-o"), QStringLiteral("size=3m"), QStringLiteral("tmpfs")}))
        QSKIP("Mounting a small tmpfs needs root; the full reader is not tried here");
    for (const char *name : {"Ann/a.epub", "Ann/b.epub"}) {
        // Two books of about 1200 KiB each, about 2.4 MiB together.
        QVERIFY(writeLargeBook(library + QLatin1Char('/') + QLatin1String(name), QStringLiteral("Ann"),
                               1200 * 1024));
        files.append(QLatin1String(name));
    }
    const QString filler = destination + QStringLiteral("/filler");
    // A 2 MiB filler leaves about 1 MiB free, less than the two books need.
    QVERIFY(TestFiles::write(filler, QByteArray(2 * 1024 * 1024, 'f')));
    openPreview();

    // Too little space: the plan says how much more is needed and offers no transfer.
    bool disabled = false;
    QString note;
    ModalDriver::answerNext([&](QWidget *plan) {
        // With too little space the plan's accept button is disabled.
        disabled = !planButton(plan)->isEnabled();
        note = plan->findChild<QLabel *>(QStringLiteral("planNote"))->text();
        ModalDriver::clickButton(plan, QStringLiteral("Cancel"));
    });
    transferButton()->click();
    QVERIFY(disabled);
    QVERIFY2(note.contains(QStringLiteral("do not fit")), qPrintable(note));

    // Enough space at the plan, but another program fills the reader before the second copy.
    QVERIFY(QFile::remove(filler));
    Message message;
    ModalDriver::answerNext([&](QWidget *plan) {
        // Written while the plan is open: with the 2 MiB filler gone, 3 MiB were free at the plan,
        // and this 1500 KiB file leaves about 1.5 MiB, room for the first book but not the second.
        QVERIFY(TestFiles::write(filler, QByteArray(1500 * 1024, 'f')));
        answerMessage(&message);
        acceptPlan(plan);
    });
    transferButton()->click();
    QCOMPARE(message.text, QStringLiteral("Proccess finished"));
    QCOMPARE(message.icon, QMessageBox::Warning);
    // Traced: a.epub is copied, b.epub fails for lack of space.
    QCOMPARE(message.counts, QStringLiteral("Copied: 1\nAlready on the reader: 0\nFailed: 1"));
    QCOMPARE(failedFiles(), QStringList{QStringLiteral("Ann/b.epub")});
    // The reason reports the system's out-of-space error.
    QVERIFY2(failsTable()->item(0, 2)->text().contains(QStringLiteral("No space left")),
             qPrintable(failsTable()->item(0, 2)->text()));
    // Hidden files included, so no partial copy of b.epub is left behind.
    QCOMPARE(QDir(destination + QStringLiteral("/Ann")).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("a.epub")});
    QCOMPARE(TestFiles::hash(destination + QStringLiteral("/Ann/a.epub")),
             TestFiles::hash(library + QStringLiteral("/Ann/a.epub")));
    // Only the copied book is shelved, and its file exists.
    QCOMPARE(shelvedFilesMissing(), QStringList());
    QCOMPARE(SqliteShell::rows(database,
                               QStringLiteral("SELECT count(*) FROM ShelfContent WHERE ShelfName = 'Ann'")),
             QStringList{QStringLiteral("1")});
}

void TestPreview::readOnlyReader()
{
    if (!mountOnDestination({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
                             QStringLiteral("-o"), QStringLiteral("size=1m"), QStringLiteral("tmpfs")}))
        QSKIP("Mounting a tmpfs needs root; the read-only reader is not tried here");
    // Remounted read-only, so every write to destination is refused.
    QVERIFY(
        runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), destination}));
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    const QStringList before = SqliteShell::dump(database);
    openPreview();
    Message message;
    // Only a message box is answered, no plan: the read-only reader is reported before any plan is
    // shown.
    answerMessage(&message);
    transferButton()->click();
    QCOMPARE(message.icon, QMessageBox::Warning);
    QVERIFY2(message.text.contains(QStringLiteral("read-only")), qPrintable(message.text));
    // The refusal leaves the database as it was.
    QCOMPARE(SqliteShell::dump(database), before);
}

// The reader's own file system, through FUSE: names it refuses, names it takes for one
// file, and a book it holds already under another case.
void TestPreview::fat32Reader()
{
    // A disk image in the temporary folder, made and formatted below.
    const QString image = dir->filePath(QStringLiteral("fat32.img"));
    // Each requirement is checked in turn and the test is skipped at the first one missing: root,
    // /dev/fuse, fusefat, then a 64M image made with truncate and formatted as FAT32 with
    // mkfs.vfat.
    if (geteuid() != 0 || !QFile::exists(QStringLiteral("/dev/fuse"))
        || QStandardPaths::findExecutable(QStringLiteral("fusefat")).isEmpty()
        || !runTool(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("64M"), image})
        || !runTool(QStringLiteral("mkfs.vfat"), {QStringLiteral("-F"), QStringLiteral("32"), image}))
        QSKIP("A FAT32 image needs root, /dev/fuse, fusefat and mkfs.vfat (scripts/setup installs them)");
    // fusefat mounts the image read-write on destination; a failure skips the test too.
    if (!mountOnDestination({QStringLiteral("fusefat"), QStringLiteral("-o"), QStringLiteral("rw+"), image}))
        QSKIP("fusefat could not mount the FAT32 image here");
    addBook(QStringLiteral("Ann/Book.epub"), QStringLiteral("Book"), QStringLiteral("Ann"));
    // ? is not allowed in a FAT name, so this copy ends up as Why_.epub.
    addBook(QStringLiteral("Ann/Why?.epub"), QStringLiteral("Why"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Bob/Clash.epub"), QStringLiteral("One"), QStringLiteral("Bob"));
    // Bob/Clash.epub and BOB/clash.epub are one file on FAT, which ignores case, so both fail.
    addBook(QStringLiteral("BOB/clash.epub"), QStringLiteral("Two"), QStringLiteral("Bob"));
    addBook(QStringLiteral("Cy Dir/Same Book.epub"), QStringLiteral("Same"), QStringLiteral("Cy"));
    // An existing copy under capital names, the same file to FAT as Cy Dir/Same Book.epub.
    QVERIFY(QDir().mkpath(destination + QStringLiteral("/CY DIR")));
    QVERIFY(QFile::copy(library + QStringLiteral("/Cy Dir/Same Book.epub"),
                        destination + QStringLiteral("/CY DIR/SAME BOOK.EPUB")));
    openPreview();

    const Message message = transfer();
    QCOMPARE(message.text, QStringLiteral("Proccess finished"));
    // Traced: Book and Why are copied (2), Same Book is already there (1), and the two clashing
    // Bob books fail (2).
    QCOMPARE(message.counts, QStringLiteral("Copied: 2\nAlready on the reader: 1\nFailed: 2"));
    QCOMPARE(failedFiles(), QStringList({"Bob/Clash.epub", "BOB/clash.epub"}));
    QCOMPARE(TestFiles::hash(destination + QStringLiteral("/Ann/Why_.epub")),
             TestFiles::hash(library + QStringLiteral("/Ann/Why?.epub")));
    QCOMPARE(TestFiles::hash(destination + QStringLiteral("/Ann/Book.epub")),
             TestFiles::hash(library + QStringLiteral("/Ann/Book.epub")));
    // The shelf entry for Cy uses the name the reader already holds, CY DIR/SAME BOOK.EPUB, not
    // the library's spelling.
    QCOMPARE(
        SqliteShell::rows(database,
                          QStringLiteral("SELECT ContentId FROM ShelfContent WHERE ShelfName != "
                                         "'Favourites' ORDER BY ContentId")),
        QStringList({"'file:///mnt/onboard/Books/Ann/Book.epub'", "'file:///mnt/onboard/Books/Ann/Why_.epub'",
                     "'file:///mnt/onboard/Books/CY DIR/SAME BOOK.EPUB'"}));
    QCOMPARE(shelvedFilesMissing(), QStringList());
}

// Creates the application object the widgets need and runs each private slot as a test, with
// init() and cleanup() around every one.
QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
