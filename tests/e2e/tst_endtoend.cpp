// A whole session through the real windows: choose the paths, search, preview, edit
// a book and an author, delete a book, transfer twice through the plan; then look at the books on disk,
// the books on the reader and every row of the reader's database.

#include "app/tarnwick.h"
#include "book/book.h"
#include "device/devicedatabase.h"

#include "capturedestination.h"
#include "epubbuilder.h"
#include "modaldriver.h"
#include "sqliteshell.h"
#include "testfiles.h"
#include "treetext.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

// Drives one Tarnwick window through a whole session. The preview is modal, so all work inside it
// runs in ModalDriver callbacks. The fields below collect what those callbacks see, and
// fromLibraryToReader compares them only after the preview has closed.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fromLibraryToReader();

private:
    void choosePaths();
    void search();
    void workInPreview(QWidget *preview);
    void click(const QModelIndex &index);
    void edit(const QString &author, const QString &title);
    void transfer(QString *lastLabel);
    void answerMessage();
    // Opens the preview again and gives the authors it shows.
    QStringList previewAuthors();
    void checkBooksOnDisk();
    void checkReader();

    QSharedPointer<CaptureDestination> capture;
    // Lower bound for the shelf timestamps that checkReader masks out of the database dump.
    QDateTime startedAt;
    QTemporaryDir dir;
    QString library;
    QString reader;
    QString destination;
    QString database;
    // The reader's database as the device script made it, before any transfer; checkReader builds
    // the expected dump from it.
    QStringList databaseBefore;
    // Hash of the book that is deleted from the tree, used later to show that its file is
    // untouched.
    QByteArray droppedBook;
    QScopedPointer<Tarnwick> window;
    // Set in workInPreview and used by click, edit and transfer. It points into the preview, so it
    // can only be used while that window is open.
    QTreeView *tree = nullptr;
    // Texts of the message boxes answered through answerMessage, in the order they appeared.
    QStringList messages;
    QString deleteStatus;
    // The last progress label seen during each transfer, one entry per run.
    QStringList transferLabels;
    // One "copy | present | refused | shelf" line per transfer plan, in run order.
    QStringList planFigures;
    QStringList planNotes;
    QStringList databaseAfterFirstTransfer;
    QStringList databaseAfterSecondTransfer;
};

void TestEndToEnd::initTestCase()
{
    // Qt's test mode sends the standard locations to test folders, so the run does not read or
    // write the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    capture = CaptureDestination::install();
    startedAt = QDateTime::currentDateTimeUtc();
    QVERIFY(dir.isValid());
    library = dir.filePath(QStringLiteral("Library"));
    // The reader is a folder laid out like the device: books go under Books and the database under
    // .kobo.
    reader = dir.filePath(QStringLiteral("KOBOeReader"));
    destination = reader + QStringLiteral("/Books");
    database = reader + QStringLiteral("/.kobo/KoboReader.sqlite");
    QVERIFY(QDir().mkpath(destination));
    QVERIFY(QDir().mkpath(reader + QStringLiteral("/.kobo")));
    // The database starts from the device-current.sql script, read through the sqlite shell.
    QVERIFY(SqliteShell::run(database, ".read device-current.sql\n"));
    databaseBefore = SqliteShell::dump(database);

    QVERIFY(EpubBuilder::writeBook(library + QStringLiteral("/Ann Author/First.epub"),
                                   QStringLiteral("First"), QStringLiteral("Ann Author")));
    QVERIFY(EpubBuilder::writeBook(library + QStringLiteral("/Ann Author/Second.epub"),
                                   QStringLiteral("Second"), QStringLiteral("Ann Author")));
    // The preview later edits this book to the title "Typo" and the author "Bob Writer"; the
    // folder name bob does not change.
    QVERIFY(EpubBuilder::writeBook(library + QStringLiteral("/bob/Typo.epub"), QStringLiteral("Tpyo"),
                                   QStringLiteral("bob")));
    QVERIFY(EpubBuilder::writeBook(library + QStringLiteral("/Cy/Drop.epub"), QStringLiteral("Drop"),
                                   QStringLiteral("Cy")));
    // With the four EPUBs this makes five files for the search. This one is the single row
    // expected in the preview's fails table.
    QVERIFY(TestFiles::write(library + QStringLiteral("/Broken.epub"), "not an EPUB at all"));
    droppedBook = TestFiles::hash(library + QStringLiteral("/Cy/Drop.epub"));
}

void TestEndToEnd::cleanupTestCase()
{
    // The main window is destroyed before ModalDriver closes whatever windows are left; the check
    // fails when closeLeftovers reports false.
    window.reset();
    QVERIFY(ModalDriver::closeLeftovers());
}

void TestEndToEnd::fromLibraryToReader()
{
    window.reset(new Tarnwick);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    choosePaths();
    search();

    bool previewSeen = false;
    // The callback runs while the preview is modal, that is, before click() below returns, so all
    // preview work happens inside that click.
    ModalDriver::answerNext([this, &previewSeen](QWidget *preview) {
        previewSeen = true;
        workInPreview(preview);
        preview->close();
    });
    window->findChild<QPushButton *>(QStringLiteral("previewButton"))->click();
    QVERIFY(previewSeen);
    // A failed QCOMPARE inside the callback returns only from the lambda, so the test has to ask
    // whether it failed before going on.
    if (QTest::currentTestFailed())
        return;

    // Each of the two edits ends in one "changed" message and each of the two transfers ends in
    // one "finished" message, in that order.
    QCOMPARE(
        messages,
        QStringList({"Information has been successfully changed", "Information has been successfully changed",
                     "Proccess finished", "Proccess finished"}));
    QCOMPARE(deleteStatus, QStringLiteral("Item has been successfully deleted"));
    // A new preview of the same search leaves out what the first one left out; a new
    // search brings it back.
    QCOMPARE(previewAuthors(), QStringList({"Ann Writer", "Bob Writer"}));
    search();
    QCOMPARE(previewAuthors(), QStringList({"Ann Writer", "Bob Writer", "Cy"}));
    // The first plan copies the three books of the tree and makes two shelves; the second
    // finds them all in place and says that it has nothing to write.
    QCOMPARE(planFigures.size(), 2);
    // The figures are the copy, present, refused and shelf counts. After "3 (" the copy count goes
    // on with text that is not checked.
    QVERIFY2(planFigures.at(0).startsWith(QStringLiteral("3 (")), qPrintable(planFigures.at(0)));
    QVERIFY2(planFigures.at(0).endsWith(QStringLiteral(" | 0 | 0 | 2")), qPrintable(planFigures.at(0)));
    QVERIFY2(planFigures.at(1).startsWith(QStringLiteral("0 (")), qPrintable(planFigures.at(1)));
    QVERIFY2(planFigures.at(1).endsWith(QStringLiteral(" | 3 | 0 | 0")), qPrintable(planFigures.at(1)));
    QVERIFY(planNotes.at(1).startsWith(QStringLiteral("Nothing to write")));
    // Only the run that wrote made a backup of the reader's database.
    QCOMPARE(capture->messages(Logging::Info).filter(QStringLiteral("Database backed up to - ")).size(), 1);
    // Both runs count every book in the tree, also when it was on the reader already.
    QCOMPARE(transferLabels,
             QStringList({" 3  book has been transfered ...", " 3  book has been transfered ..."}));
    // The main window is as it was before the preview.
    QCOMPARE(window->findChild<QTableWidget *>(QStringLiteral("bookTable"))->rowCount(), 5);
    checkBooksOnDisk();
    checkReader();
}

// Each browse button opens a file dialog that ModalDriver answers with the given path; the three
// line edits must then show exactly those paths.
void TestEndToEnd::choosePaths()
{
    const QList<QPair<const char *, QString>> choices{
        {"dbBrowseButton", database}, {"srcBrowseButton", library}, {"destBrowseButton", destination}};
    for (const auto &choice : choices)
        ModalDriver::choosePathWith(window->findChild<QPushButton *>(QLatin1String(choice.first)),
                                    choice.second);
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("dbFileEdit"))->text(), database);
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("srcDirEdit"))->text(), library);
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("destDirEdit"))->text(), destination);
}

void TestEndToEnd::search()
{
    // Four EPUBs and Broken.epub make the five files. The preview button must be enabled
    // afterwards for the next step.
    window->findChild<QPushButton *>(QStringLiteral("findButton"))->click();
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("statusLabel"))->text(),
             QStringLiteral("5 file(s) found"));
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("previewButton"))->isEnabled());
}

// Runs inside the preview callback. The order matters: the two edits, then the delete, then both
// transfers, so the transfers see the edited, shortened tree.
void TestEndToEnd::workInPreview(QWidget *preview)
{
    tree = preview->findChild<QTreeView *>(QStringLiteral("bookTree"));
    auto *fails = preview->findChild<QTableWidget *>(QStringLiteral("failsTable"));
    QCOMPARE(fails->rowCount(), 1);
    QCOMPARE(fails->item(0, 0)->text(), QStringLiteral("Broken.epub"));

    // The book is looked up under its author's row, so the title is matched in the right place.
    click(TreeText::find(tree->model(), QStringLiteral("Tpyo"),
                         TreeText::find(tree->model(), QStringLiteral("bob"))));
    edit(QStringLiteral("Bob Writer"), QStringLiteral("Typo"));
    click(TreeText::find(tree->model(), QStringLiteral("Ann Author")));
    // An author row is edited with an empty title; edit() fills the title field only when the
    // dialog shows it.
    edit(QStringLiteral("Ann Writer"), QString());

    click(TreeText::find(tree->model(), QStringLiteral("Drop"),
                         TreeText::find(tree->model(), QStringLiteral("Cy"))));
    // Context actions are found by their text; triggering one acts on the row that the click above
    // selected.
    for (QAction *action : tree->actions()) {
        if (action->text() == QStringLiteral("Delete from tree"))
            action->trigger();
    }
    deleteStatus = preview->findChild<QLabel *>(QStringLiteral("previewStatus"))->text();

    QString label;
    // Both runs share the same label variable. Each transfer overwrites it, so it is stored before
    // the next run.
    transfer(&label);
    transferLabels.append(label);
    // Dumped right after each run so that the second run can be compared with the first.
    databaseAfterFirstTransfer = SqliteShell::dump(database);
    transfer(&label);
    transferLabels.append(label);
    databaseAfterSecondTransfer = SqliteShell::dump(database);
}

// expandAll comes first because a collapsed child has an empty visual rectangle, and clicking its
// centre would hit the wrong row.
void TestEndToEnd::click(const QModelIndex &index)
{
    QVERIFY(index.isValid());
    tree->expandAll();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(index).center());
}

// The dialog opens modally from the action, so the callback is registered before the trigger.
// answerMessage is armed before Ok because the confirmation box appears after Ok is clicked.
void TestEndToEnd::edit(const QString &author, const QString &title)
{
    ModalDriver::answerNext([this, author, title](QWidget *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("authorEdit"))->setText(author);
        auto *titleEdit = dialog->findChild<QLineEdit *>(QStringLiteral("titleEdit"));
        if (titleEdit->isVisible())
            titleEdit->setText(title);
        answerMessage();
        ModalDriver::clickButton(dialog, QStringLiteral("Ok"));
    });
    for (QAction *action : tree->actions()) {
        if (action->text() == QStringLiteral("Edit in file"))
            action->trigger();
    }
}

// A zero-interval timer keeps firing inside the modal loops of the transfer and copies the
// progress dialog's current label, so lastLabel ends with the last text shown. The preview is the
// connection's context, so the slot goes away with that window. The timer itself stops when this
// function returns.
void TestEndToEnd::transfer(QString *lastLabel)
{
    QWidget *preview = tree->window();
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, preview, [preview, lastLabel]() {
        if (auto *progress = preview->findChild<QProgressDialog *>())
            *lastLabel = progress->labelText();
    });
    watcher.start(0);
    // Reads the plan's four counts joined with " | " and its note, arms the answer to the final
    // message box, then starts the transfer.
    ModalDriver::answerNext([this](QWidget *plan) {
        QCOMPARE(plan->objectName(), QStringLiteral("transferPlan"));
        QStringList figures;
        for (const char *name : {"copyCount", "presentCount", "refusedCount", "shelfCount"})
            figures.append(plan->findChild<QLabel *>(QLatin1String(name))->text());
        planFigures.append(figures.join(QStringLiteral(" | ")));
        planNotes.append(plan->findChild<QLabel *>(QStringLiteral("planNote"))->text());
        answerMessage();
        ModalDriver::clickButton(plan, QStringLiteral("Transfer"));
    });
    preview->findChild<QPushButton *>(QStringLiteral("transferButton"))->click();
}

void TestEndToEnd::answerMessage()
{
    // Arms ModalDriver for the next message box; its text is recorded when that box is
    // acknowledged.
    ModalDriver::acknowledgeMessage([this](QMessageBox *box) { messages.append(box->text()); });
}

QStringList TestEndToEnd::previewAuthors()
{
    QStringList authors;
    // authors is captured by reference and is filled before click() returns, while the preview is
    // still open.
    ModalDriver::answerNext([&authors](QWidget *preview) {
        authors = TreeText::texts(preview->findChild<QTreeView *>(QStringLiteral("bookTree"))->model());
        preview->close();
    });
    window->findChild<QPushButton *>(QStringLiteral("previewButton"))->click();
    return authors;
}

// Each edited file is read back from the library. The edits rewrote the metadata inside the files,
// while their paths, such as Ann Author/First.epub, stayed the same.
void TestEndToEnd::checkBooksOnDisk()
{
    const QList<QStringList> expected{{"Ann Author/First.epub", "First", "Ann Writer"},
                                      {"Ann Author/Second.epub", "Second", "Ann Writer"},
                                      {"bob/Typo.epub", "Typo", "Bob Writer"},
                                      {"Cy/Drop.epub", "Drop", "Cy"}};
    for (const QStringList &book : expected) {
        Book onDisk;
        QCOMPARE(onDisk.Initialize(book.at(0), library), int(Book::StatusOk));
        QCOMPARE(onDisk.Title(), book.at(1));
        QCOMPARE(onDisk.Author(), book.at(2));
    }
    // Deleting from the tree never touches the file.
    QCOMPARE(TestFiles::hash(library + QStringLiteral("/Cy/Drop.epub")), droppedBook);
}

void TestEndToEnd::checkReader()
{
    // The three books left in the tree must be copied byte for byte. Cy's deleted book and the
    // broken file must not reach the reader.
    for (const QString &book : {QStringLiteral("Ann Author/First.epub"),
                                QStringLiteral("Ann Author/Second.epub"), QStringLiteral("bob/Typo.epub")})
        QCOMPARE(TestFiles::hash(destination + QLatin1Char('/') + book),
                 TestFiles::hash(library + QLatin1Char('/') + book));
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/Cy")));
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/Broken.epub")));

    // Everything the reader had is still there, in order; the run only added its shelves.
    const QString shelf = QStringLiteral(
        "INSERT INTO Shelf VALUES('<ts>','%1','%1','<ts>','%1','','false','true','false',NULL,NULL);");
    const QString entry = QStringLiteral(
        "INSERT INTO ShelfContent VALUES('%1','file:///mnt/onboard/Books/%2','<ts>','false','false');");
    QStringList expected = databaseBefore;
    // lastIndexOf gives -1 when there is no shelf row, which turns into 0, and the check below
    // catches that case. Otherwise the new shelves go right after the last existing one.
    const int shelvesEnd
        = expected.lastIndexOf(QRegularExpression(QStringLiteral("INSERT INTO Shelf VALUES.*"))) + 1;
    QVERIFY(shelvesEnd > 0);
    expected.insert(shelvesEnd, shelf.arg(QStringLiteral("Ann Writer")));
    expected.insert(shelvesEnd + 1, shelf.arg(QStringLiteral("Bob Writer")));
    // Computed after the two shelf lines were inserted, so it already counts them.
    const int contentEnd
        = expected.lastIndexOf(QRegularExpression(QStringLiteral("INSERT INTO ShelfContent.*"))) + 1;
    expected.insert(contentEnd,
                    entry.arg(QStringLiteral("Ann Writer"), QStringLiteral("Ann Author/First.epub")));
    expected.insert(contentEnd + 1,
                    entry.arg(QStringLiteral("Ann Writer"), QStringLiteral("Ann Author/Second.epub")));
    expected.insert(contentEnd + 2, entry.arg(QStringLiteral("Bob Writer"), QStringLiteral("bob/Typo.epub")));
    // Timestamps that fall between the start of the test and now are masked, so rows written
    // during the run compare equal to the '<ts>' templates.
    QCOMPARE(SqliteShell::maskTimestamps(databaseAfterFirstTransfer,
                                         DeviceDatabase::shelfTimestamp(startedAt),
                                         DeviceDatabase::shelfTimestamp(QDateTime::currentDateTimeUtc())),
             expected);
    // The second transfer found every shelf in place and wrote nothing.
    QCOMPARE(databaseAfterSecondTransfer, databaseAfterFirstTransfer);
    // This dump is taken after both runs; nothing touched the database after the first transfer.
    QCOMPARE(SqliteShell::dump(database), databaseAfterFirstTransfer);
    // No book failed to transfer in either run.
    QCOMPARE(capture->messages(Logging::Error).filter(QStringLiteral("Transfer on kobo fail for book")),
             QStringList());
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
