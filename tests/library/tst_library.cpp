/*
 * Tests TreeModel, which reads a list of EPUB files given relative to a root and shows them as
 * author rows whose children carry a title and a relative path. init gives each test a fresh
 * temporary folder and model. addBook writes an EPUB and appends its path to files, and build
 * hands that list to BuildModel, which collects the files it could not read in fails. A build with
 * keepBooks true refiles books already in memory without reading them. ChangeItem rewrites
 * metadata inside the files, while DeleteItem only removes books from the tree, so most tests
 * build again to see an edit's effect. The captured log serves as a journal of what the model read
 * and did.
 */
#include "book/book.h"
#include "library/treemodel.h"

#include "capturedestination.h"
#include "epubbuilder.h"
#include "modaldriver.h"
#include "testfiles.h"
#include "treetext.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace {

// What a generation leaves: the tree item by item, the fails with their statuses, and the
// journal line by line without the times.
struct Generation
{
    // One line per author, followed by one "title | path" line for each of its books.
    QStringList items;
    QStringList fails;
    QStringList journal;
};

// Clears the capture first so the journal holds only this build, then walks the two levels of the
// tree into flat lines, so that two models can be compared with QCOMPARE.
Generation generate(TreeModel *model, const QString &root, const QStringList &files,
                    CaptureDestination *capture)
{
    Generation result;
    capture->clear();
    model->BuildModel(root, &files, &result.fails, false);
    result.journal = capture->messages();
    for (const QString &fail : std::as_const(result.fails))
        result.fails.append(QString::number(model->failureStatus(fail)));
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex author = model->index(row, 0);
        result.items.append(author.data().toString());
        for (int book = 0; book < model->rowCount(author); ++book)
            result.items.append(
                QStringLiteral("%1 | %2").arg(model->index(book, 0, author).data().toString(),
                                              model->index(book, 1, author).data().toString()));
    }
    return result;
}

} // namespace

class TestLibrary : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyModelAnswersNothing();
    void modelInterface();
    void groupsByExactCreator();
    void failedFilesAreListedNotShown();
    void generationJournal();
    void rebuildKeepingBooksReadsNoFile();
    void buildTellsItsProgressAndStops();
    void rebuildReadsOnlyChangedFiles();
    void modelStaysConsistentThroughRebuilds();
    void readingThreadsKeepTheOrder_data();
    void readingThreadsKeepTheOrder();

    void changeBookRewritesOneFile();
    void changeBookThroughPathCell();
    void changeBookOfTheRowOnly();
    void changeAuthorMergesWithExistingAuthor();
    void namesReadAsTheirWords();
    void booksWithoutAuthorGetOne();
    void renameKeepsANewerFile();
    void cancelAuthorChangeAfterFirstBook();
    void changeFailuresAreReported();
    void invalidIndexIsRefused();

    void deleteTheBookOfTheRow();
    void deleteLastBookKeepsAuthorRow();
    void deleteAuthor();
    void deleteUnknownAuthor();

private:
    void addBook(const QString &relativePath, const QString &title, const QString &creator);
    void build(bool keepBooks = false);
    QModelIndex authorIndex(const QString &author, int column = 0) const;
    QModelIndex bookIndex(const QString &author, int row, int column = 0) const;
    QStringList titlesOf(const QString &author) const;
    QStringList authors() const;

    QSharedPointer<CaptureDestination> capture;
    // Replaced in init, which also deletes the previous test's folder and its files.
    QScopedPointer<QTemporaryDir> dir;
    // Reset in cleanup so no model outlives its test.
    QScopedPointer<TreeModel> model;
    // Relative paths in the order given to BuildModel; that order decides the order of books under
    // an author.
    QStringList files;
    QStringList fails;
};

void TestLibrary::init()
{
    capture = CaptureDestination::install();
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    model.reset(new TreeModel);
    files.clear();
    fails.clear();
}

void TestLibrary::cleanup()
{
    model.reset();
}

void TestLibrary::addBook(const QString &relativePath, const QString &title, const QString &creator)
{
    QVERIFY(EpubBuilder::writeBook(dir->filePath(relativePath), title, creator));
    files.append(relativePath);
}

// fails is emptied first so each check sees only the files this build could not read.
void TestLibrary::build(bool keepBooks)
{
    fails.clear();
    model->BuildModel(dir->path(), &files, &fails, keepBooks);
}

QModelIndex TestLibrary::authorIndex(const QString &author, int column) const
{
    // Looks up the top-level row by its text and moves to the requested column, so both cells of
    // an author row can be tried.
    return TreeText::find(model.data(), author).siblingAtColumn(column);
}

QModelIndex TestLibrary::bookIndex(const QString &author, int row, int column) const
{
    return model->index(row, column, authorIndex(author));
}

QStringList TestLibrary::titlesOf(const QString &author) const
{
    return TreeText::texts(model.data(), authorIndex(author));
}

QStringList TestLibrary::authors() const
{
    return TreeText::texts(model.data());
}

void TestLibrary::emptyModelAnswersNothing()
{
    // An unbuilt model has no columns either, and Clean on it leaves it empty.
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->columnCount(), 0);
    QVERIFY(!model->index(0, 0).isValid());
    QVERIFY(!model->headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());
    model->Clean(false);
    QCOMPARE(model->rowCount(), 0);
}

void TestLibrary::modelInterface()
{
    addBook(QStringLiteral("Ann/One.epub"), QStringLiteral("One"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Ann/Two.epub"), QStringLiteral("Two"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Ann/Three.epub"), QStringLiteral("Three"), QStringLiteral("Ann"));
    build();

    QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Authors"));
    QCOMPARE(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Relative path"));
    QVERIFY(!model->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    const QModelIndex author = authorIndex(QStringLiteral("Ann"));
    QCOMPARE(model->rowCount(author), 3);
    QCOMPARE(model->columnCount(author), 2);
    QVERIFY(!model->parent(author).isValid());
    // An author row shows an empty text, not nothing, in its second column.
    const QVariant authorPath = model->index(0, 1).data();
    QVERIFY(authorPath.isValid());
    QCOMPARE(authorPath.toString(), QString());
    QCOMPARE(model->rowCount(model->index(0, 1)), 0);
    // There are only three books, so row 5 is out of range.
    QVERIFY(!model->index(5, 0, author).isValid());

    const QModelIndex pathCell = model->index(1, 1, author);
    QCOMPARE(pathCell.data().toString(), QStringLiteral("Ann/Two.epub"));
    QCOMPARE(model->index(1, 0, author).data().toString(), QStringLiteral("Two"));
    QCOMPARE(model->parent(pathCell), author);
    // A book row has no children of its own.
    QCOMPARE(model->rowCount(pathCell.siblingAtColumn(0)), 0);
    // There is no EditRole and setData refuses, so the item interface is read-only; changes go
    // through ChangeItem.
    QVERIFY(!pathCell.data(Qt::EditRole).isValid());
    QVERIFY(!pathCell.data(Qt::ToolTipRole).isValid());
    QCOMPARE(model->flags(pathCell), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
    QVERIFY(!model->setData(pathCell, QStringLiteral("x")));
}

void TestLibrary::groupsByExactCreator()
{
    // "ann" and "Ann" are different creators, and an empty creator gets its own row.
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Ann"));
    addBook(QStringLiteral("c.epub"), QStringLiteral("C"), QString());
    addBook(QStringLiteral("d.epub"), QStringLiteral("D"), QStringLiteral("Ann"));
    addBook(QStringLiteral("e.epub"), QString(), QStringLiteral("Ann"));
    build();

    // Authors sort by exact text: the empty author first, upper case before lower case.
    QCOMPARE(authors(), QStringList({"", "Ann", "ann"}));
    // Books keep the order of files within an author: b, d, e. The untitled e.epub therefore comes
    // last, although its empty title would sort first.
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList({"B", "D", ""}));
    QCOMPARE(titlesOf(QString()), QStringList{QStringLiteral("C")});
    // bookMap holds the same three books under the author's name.
    QCOMPARE(model->bookMap().value(QStringLiteral("Ann")).size(), 3);
    QVERIFY(fails.isEmpty());
}

void TestLibrary::failedFilesAreListedNotShown()
{
    addBook(QStringLiteral("good.epub"), QStringLiteral("Good"), QStringLiteral("Ann"));
    // A file with text instead of a ZIP; the next one listed does not exist.
    QFile notAZip(dir->filePath(QStringLiteral("text.epub")));
    QVERIFY(notAZip.open(QIODevice::WriteOnly));
    notAZip.write("just some text\n");
    notAZip.close();
    files.append(QStringLiteral("text.epub"));
    files.append(QStringLiteral("missing.epub"));
    build();

    // Both are listed in the order of files, and neither appears in the tree.
    QCOMPARE(fails, QStringList({"text.epub", "missing.epub"}));
    QCOMPARE(authors(), QStringList{QStringLiteral("Ann")});
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList{QStringLiteral("Good")});
    // Each failed read writes one error line.
    QCOMPARE(capture->messages(Logging::Error).count(QStringLiteral("book->Initialize fails ")), 2);
}

void TestLibrary::generationJournal()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    capture->clear();
    build();
    // The journal keeps the full path of each file it opens.
    const QString path = QStringLiteral("Start Initialize epub -  \"%1/a.epub\" ").arg(dir->path());
    QCOMPARE(capture->messages(),
             QStringList(
                 {"Tree model clean started ", "Tree model successfully cleaned ", "Generate model started ",
                  "start creating book ", path, "call getting data - \"creator\" ", " data - \"Ann\" ",
                  "all book successfully created ", "start append item in model ",
                  "call getting data - \"title\" ", " data - \"A\" ", "All items have been appended "}));

    // Kept books are not read again, nor are their package documents parsed again.
    capture->clear();
    build(true);
    // With kept books the build only cleans and refills: there is no "start creating book" line
    // and no metadata query.
    QCOMPARE(capture->messages(),
             QStringList({"Tree model clean started ", "Tree model successfully cleaned ",
                          "Generate model started ", "start append item in model ",
                          "All items have been appended "}));
}

void TestLibrary::rebuildKeepingBooksReadsNoFile()
{
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Bob/b.epub"), QStringLiteral("B"), QStringLiteral("Bob"));
    build();
    // The whole folder is gone, so a successful rebuild can only come from books held in memory.
    QVERIFY(QDir(dir->path()).removeRecursively());

    capture->clear();
    build(true);
    QCOMPARE(authors(), QStringList({"Ann", "Bob"}));
    QCOMPARE(titlesOf(QStringLiteral("Bob")), QStringList{QStringLiteral("B")});
    QVERIFY(fails.isEmpty());
    QVERIFY(capture->messages(Logging::Error).isEmpty());
}

void TestLibrary::buildTellsItsProgressAndStops()
{
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Bob/b.epub"), QStringLiteral("B"), QStringLiteral("Bob"));
    addBook(QStringLiteral("Cy/c.epub"), QStringLiteral("C"), QStringLiteral("Cy"));
    QStringList told;
    // The callback gets the number of files done and the total, and returning false stops reading.
    // With done < 2 it answers true at 0 and 1 and false at 2, so c.epub is never read.
    model->setBuildProgress([&told](int done, int total) {
        told.append(QStringLiteral("%1/%2").arg(done).arg(total));
        return done < 2;
    });
    build();
    // Two files read, the third refused; then once for each author filed.
    QCOMPARE(told, QStringList({"0/3", "1/3", "2/3", "3/3", "3/3"}));
    QCOMPARE(authors(), QStringList({"Ann", "Bob"}));
    QVERIFY(fails.isEmpty());

    // Without a callback the build reads all three files.
    model->setBuildProgress(nullptr);
    build();
    QCOMPARE(authors(), QStringList({"Ann", "Bob", "Cy"}));
}

void TestLibrary::rebuildReadsOnlyChangedFiles()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Ann"));
    addBook(QStringLiteral("c.epub"), QStringLiteral("C"), QStringLiteral("Bob"));
    build();
    // Each file actually opened leaves one "Start Initialize epub" line.
    const auto readFiles = [this]() {
        return capture->messages(Logging::Info).filter(QStringLiteral("Start Initialize epub - "));
    };

    // Row 0 of Ann is a.epub, whose file ChangeItem rewrites with the author Cy and the title A2.
    const QModelIndex book = bookIndex(QStringLiteral("Ann"), 0);
    QCOMPARE(model->ChangeItem(&book, QStringLiteral("Cy"), QStringLiteral("A2"), nullptr),
             int(TreeModel::ItemDone));
    capture->clear();
    build();
    // Only the rewritten file is read again; b.epub and c.epub are refiled from memory.
    QCOMPARE(readFiles(),
             QStringList{QStringLiteral("Start Initialize epub -  \"%1/a.epub\" ").arg(dir->path())});
    QCOMPARE(authors(), QStringList({"Ann", "Bob", "Cy"}));
    QCOMPARE(titlesOf(QStringLiteral("Cy")), QStringList{QStringLiteral("A2")});

    // A file another program changed is read again, whatever its size.
    const QString other = dir->filePath(QStringLiteral("c.epub"));
    QVERIFY(EpubBuilder::writeBook(other, QStringLiteral("D"), QStringLiteral("Bob")));
    QFile changed(other);
    QVERIFY(changed.open(QIODevice::ReadWrite));
    // The modification time is set a minute ahead so that the file counts as changed.
    QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    changed.close();
    // A book deleted from the tree comes back from its file, unread.
    const QModelIndex deleted = bookIndex(QStringLiteral("Ann"), 0);
    QCOMPARE(model->DeleteItem(&deleted), int(TreeModel::ItemDone));
    capture->clear();
    build();
    // Only c.epub is read; b.epub returns under Ann without being read.
    QCOMPARE(readFiles(), QStringList{QStringLiteral("Start Initialize epub -  \"%1\" ").arg(other)});
    QCOMPARE(titlesOf(QStringLiteral("Bob")), QStringList{QStringLiteral("D")});
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList{QStringLiteral("B")});
}

void TestLibrary::modelStaysConsistentThroughRebuilds()
{
    QTreeView view;
    // In fatal mode the tester aborts on the first inconsistent signal or answer while the model
    // is cleaned and rebuilt.
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    view.setModel(model.get());
    // The view is expanded after each build so that it also asks the model for children.
    view.expandAll();
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Ann/b.epub"), QStringLiteral("B"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Bob/c.epub"), QStringLiteral("C"), QStringLiteral("Bob"));
    build();
    view.expandAll();
    QCOMPARE(view.model()->rowCount(), 2);

    QModelIndex book = bookIndex(QStringLiteral("Ann"), 0);
    // Ann's first book leaves the tree; build(true) then shows Ann with her other book.
    QCOMPARE(model->DeleteItem(&book), int(TreeModel::ItemDone));
    build(true);
    view.expandAll();
    QModelIndex author = authorIndex(QStringLiteral("Bob"));
    QCOMPARE(model->DeleteItem(&author), int(TreeModel::ItemDone));
    build(true);
    view.expandAll();
    QCOMPARE(authors(), QStringList{QStringLiteral("Ann")});

    // A full build reads the files again, so Bob, who was deleted only from the tree, comes back.
    build(false);
    view.expandAll();
    QCOMPARE(authors(), QStringList({"Ann", "Bob"}));
    model->Clean(false);
    QCOMPARE(view.model()->rowCount(), 0);
}

void TestLibrary::readingThreadsKeepTheOrder_data()
{
    // A stopAt of -1 never stops; 37 makes the progress callback refuse once 37 files are done.
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("stopAt");
    QTest::newRow("two threads") << 2 << -1;
    QTest::newRow("eight threads") << 8 << -1;
    QTest::newRow("two threads, cancelled") << 2 << 37;
}

// Books read on several threads make the same tree, fails and journal as when read one
// after another, on a first generation and on a rebuild that reads only changed files.
void TestLibrary::readingThreadsKeepTheOrder()
{
    QFETCH(int, threads);
    QFETCH(int, stopAt);
    const QStringList authorNames{"Ann", "Bob", "Cy", "Dee", "Eve"};
    // Files go into the folder of authorNames[i*7 % 5], while most creators are authorNames[i %
    // 5], so folder and author often differ: i = 1 lands in Cy's folder with the creator Bob. The
    // value of i % 9 makes some files missing, not a ZIP, damaged or without a creator.
    for (int i = 0; i < 90; ++i) {
        const QString name = QStringLiteral("%1/book%2.epub").arg(authorNames.at(i * 7 % 5)).arg(i);
        switch (i % 9) {
        case 3:
            files.append(name); // missing
            break;
        case 5:
            QVERIFY(TestFiles::write(dir->filePath(name), "not a zip"));
            files.append(name);
            break;
        case 7:
            // A complete book whose package document is stored with a wrong checksum.
            QVERIFY(
                EpubBuilder()
                    .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
                    .add(QStringLiteral("META-INF/container.xml"),
                         EpubBuilder::containerDocument(QStringLiteral("content.opf")))
                    .add(QStringLiteral("content.opf"),
                         EpubBuilder::packageDocument(QStringLiteral("T%1").arg(i), QStringLiteral("Ann")),
                         EpubBuilder::WrongCrc)
                    .write(dir->filePath(name)));
            files.append(name);
            break;
        case 8:
            addBook(name, QStringLiteral("T%1").arg(i), QString());
            break;
        default:
            addBook(name, QStringLiteral("T%1").arg(i), authorNames.at(i % 5));
        }
    }
    // Both models get the same callback, so both stop at the same count.
    const auto progress = [stopAt](int done, int) { return stopAt < 0 || done < stopAt; };
    // One reading thread gives the reference result.
    model->setReadThreads(1);
    model->setBuildProgress(progress);
    TreeModel pooled;
    pooled.setReadThreads(threads);
    pooled.setBuildProgress(progress);

    const Generation one = generate(model.get(), dir->path(), files, capture.get());
    const Generation many = generate(&pooled, dir->path(), files, capture.get());
    // Makes sure some files did fail, so the comparison of fails and journals covers failures.
    QVERIFY(one.journal.contains(QStringLiteral("book->Initialize fails ")));
    QCOMPARE(many.items, one.items);
    QCOMPARE(many.fails, one.fails);
    QCOMPARE(many.journal, one.journal);

    // Every fourth file is rewritten with a new title and the author i % 3. This includes files
    // that were missing or broken: i = 12 was missing (12 % 9 = 3), and i = 32 was not a ZIP (32 %
    // 9 = 5).
    for (int i = 0; i < 90; i += 4)
        QVERIFY(EpubBuilder::writeBook(dir->filePath(files.at(i)), QStringLiteral("New%1").arg(i),
                                       authorNames.at(i % 3)));
    const Generation oneAgain = generate(model.get(), dir->path(), files, capture.get());
    const Generation manyAgain = generate(&pooled, dir->path(), files, capture.get());
    QCOMPARE(manyAgain.items, oneAgain.items);
    QCOMPARE(manyAgain.fails, oneAgain.fails);
    QCOMPARE(manyAgain.journal, oneAgain.journal);
}

void TestLibrary::changeBookRewritesOneFile()
{
    // Both of Ann's books share one title, so only the row decides which file changes.
    addBook(QStringLiteral("Ann/a.epub"), QStringLiteral("Same"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Ann/b.epub"), QStringLiteral("Same"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Bob/c.epub"), QStringLiteral("C"), QStringLiteral("Bob"));
    build();
    const QByteArray second = TestFiles::hash(dir->filePath(QStringLiteral("Ann/b.epub")));
    const QByteArray third = TestFiles::hash(dir->filePath(QStringLiteral("Bob/c.epub")));

    const QModelIndex book = bookIndex(QStringLiteral("Ann"), 0);
    QCOMPARE(model->ChangeItem(&book, QStringLiteral("Carol"), QStringLiteral("New title"), nullptr),
             int(TreeModel::ItemDone));
    // Only a.epub changes; the other two files keep their bytes.
    QCOMPARE(TestFiles::hash(dir->filePath(QStringLiteral("Ann/b.epub"))), second);
    QCOMPARE(TestFiles::hash(dir->filePath(QStringLiteral("Bob/c.epub"))), third);

    build();
    QCOMPARE(authors(), QStringList({"Ann", "Bob", "Carol"}));
    QCOMPARE(titlesOf(QStringLiteral("Carol")), QStringList{QStringLiteral("New title")});
    // The changed book now files under Carol but keeps its path, so its file was rewritten in
    // place, not moved.
    QCOMPARE(bookIndex(QStringLiteral("Carol"), 0, 1).data().toString(), QStringLiteral("Ann/a.epub"));
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList{QStringLiteral("Same")});
}

void TestLibrary::changeBookThroughPathCell()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("First"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("Second"), QStringLiteral("Ann"));
    build();
    // Column 1 of the second book row selects the same book as its title cell.
    const QModelIndex pathCell = bookIndex(QStringLiteral("Ann"), 1, 1);
    QCOMPARE(model->ChangeItem(&pathCell, QStringLiteral("Ann"), QStringLiteral("Renamed"), nullptr),
             int(TreeModel::ItemDone));
    build();
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList({"First", "Renamed"}));
}

void TestLibrary::changeBookOfTheRowOnly()
{
    addBook(QStringLiteral("Ann/2019/Book.epub"), QStringLiteral("Book"), QStringLiteral("Ann"));
    addBook(QStringLiteral("Ann/2023/Book.epub"), QStringLiteral("Book"), QStringLiteral("Ann"));
    build();
    const QByteArray first = TestFiles::hash(dir->filePath(QStringLiteral("Ann/2019/Book.epub")));

    // The second row stands for the second file, though both books have the same title.
    const QModelIndex row = bookIndex(QStringLiteral("Ann"), 1);
    QCOMPARE(model->ChangeItem(&row, QStringLiteral("Ann"), QStringLiteral("Book 2023"), nullptr),
             int(TreeModel::ItemDone));
    // The 2019 file keeps its bytes.
    QCOMPARE(TestFiles::hash(dir->filePath(QStringLiteral("Ann/2019/Book.epub"))), first);
    build();
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList({"Book", "Book 2023"}));

    // A row whose book has left the tree changes nothing.
    const QModelIndex gone = bookIndex(QStringLiteral("Ann"), 0);
    QCOMPARE(model->DeleteItem(&gone), int(TreeModel::ItemDone));
    // The stale index still points at a row, but its book is no longer in the tree, so nothing is
    // written.
    QCOMPARE(model->ChangeItem(&gone, QStringLiteral("Ann"), QStringLiteral("A3"), nullptr),
             int(TreeModel::ItemInvalid));
    QCOMPARE(TestFiles::hash(dir->filePath(QStringLiteral("Ann/2019/Book.epub"))), first);
}

void TestLibrary::changeAuthorMergesWithExistingAuthor()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Ann"));
    addBook(QStringLiteral("c.epub"), QStringLiteral("C"), QStringLiteral("Bob"));
    build();
    const QByteArray bobsBook = TestFiles::hash(dir->filePath(QStringLiteral("c.epub")));

    QProgressDialog progress;
    // The author row may be chosen through either of its cells.
    const QModelIndex author = authorIndex(QStringLiteral("Ann"), 1);
    // For an author row the title argument is not used; each of Ann's books gets the new author.
    QCOMPARE(model->ChangeItem(&author, QStringLiteral("Bob"), QStringLiteral("ignored"), &progress),
             int(TreeModel::ItemDone));
    // The label counts the books changed: 2 for Ann's two books.
    QCOMPARE(progress.labelText(), QStringLiteral(" 2  book has been changed ..."));
    // Bob's own book is not rewritten; the merge happens because Ann's books now name Bob.
    QCOMPARE(TestFiles::hash(dir->filePath(QStringLiteral("c.epub"))), bobsBook);

    build();
    QCOMPARE(authors(), QStringList{QStringLiteral("Bob")});
    // The merged titles appear in file order: a, b, c.
    QCOMPARE(titlesOf(QStringLiteral("Bob")), QStringList({"A", "B", "C"}));
}

void TestLibrary::namesReadAsTheirWords()
{
    // Pretty-printed metadata is filed, and shown, under the name it holds.
    addBook(QStringLiteral("a.epub"), QStringLiteral("  A \n title "), QStringLiteral("\n    Jane Doe\n  "));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Jane Doe"));
    build();
    QCOMPARE(authors(), QStringList{QStringLiteral("Jane Doe")});
    QCOMPARE(titlesOf(QStringLiteral("Jane Doe")), QStringList({"A title", "B"}));
}

void TestLibrary::booksWithoutAuthorGetOne()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QString());
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QString());
    addBook(QStringLiteral("c.epub"), QStringLiteral("C"), QStringLiteral("Bob"));
    build();
    QCOMPARE(authors(), QStringList({"", "Bob"}));

    // The empty-name author row can be changed like any other, which moves both of its books to
    // Bob.
    const QModelIndex nobody = authorIndex(QString());
    QCOMPARE(model->ChangeItem(&nobody, QStringLiteral("Bob"), QString(), nullptr), int(TreeModel::ItemDone));
    build();
    QCOMPARE(authors(), QStringList{QStringLiteral("Bob")});
    QCOMPARE(titlesOf(QStringLiteral("Bob")), QStringList({"A", "B", "C"}));
}

void TestLibrary::renameKeepsANewerFile()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    build();
    // After the tree was built, a newer version of the book, with a second chapter, comes.
    QByteArray newer = EpubBuilder::packageDocument(QStringLiteral("A"), QStringLiteral("Ann"));
    newer.replace("</spine>", "  <itemref idref=\"c2\"/>\n  </spine>");
    QVERIFY(EpubBuilder()
                .addMinimalBook(QStringLiteral("OEBPS/content.opf"), newer)
                .add(QStringLiteral("OEBPS/c2.xhtml"), "<html/>")
                .write(dir->filePath(QStringLiteral("a.epub"))));

    const QModelIndex author = authorIndex(QStringLiteral("Ann"));
    // The rename must keep the second chapter, which the file gained only after the build.
    QCOMPARE(model->ChangeItem(&author, QStringLiteral("Zoe"), QString(), nullptr), int(TreeModel::ItemDone));
    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("a.epub"), dir->path()), int(Book::StatusOk));
    QCOMPARE(book.Author(), QStringLiteral("Zoe"));
    QVERIFY(book.ContentOpf().contains("<itemref idref=\"c2\"/>"));
}

void TestLibrary::cancelAuthorChangeAfterFirstBook()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Ann"));
    addBook(QStringLiteral("c.epub"), QStringLiteral("C"), QStringLiteral("Ann"));
    build();
    const QByteArray second = TestFiles::hash(dir->filePath(QStringLiteral("b.epub")));
    const QByteArray third = TestFiles::hash(dir->filePath(QStringLiteral("c.epub")));

    QProgressDialog progress;
    // The dialog is cancelled when its label reaches the first book, so only a.epub is rewritten.
    ModalDriver::cancelProgressAt(&progress, QStringLiteral(" 1  book has been changed ..."));
    const QModelIndex author = authorIndex(QStringLiteral("Ann"));
    QCOMPARE(model->ChangeItem(&author, QStringLiteral("Zoe"), QString(), &progress),
             int(TreeModel::ItemCancelled));
    QCOMPARE(TestFiles::hash(dir->filePath(QStringLiteral("b.epub"))), second);
    QCOMPARE(TestFiles::hash(dir->filePath(QStringLiteral("c.epub"))), third);

    build();
    // After the cancel, Zoe holds a.epub, while b.epub and c.epub stay with Ann.
    QCOMPARE(authors(), QStringList({"Ann", "Zoe"}));
    QCOMPARE(titlesOf(QStringLiteral("Zoe")), QStringList{QStringLiteral("A")});
    QCOMPARE(titlesOf(QStringLiteral("Ann")), QStringList({"B", "C"}));
}

void TestLibrary::changeFailuresAreReported()
{
    // A book whose file became unreadable after the tree was built cannot be rewritten.
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Ann"));
    build();
    QFile broken(dir->filePath(QStringLiteral("a.epub")));
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("no longer a zip");
    broken.close();

    capture->clear();
    const QModelIndex author = authorIndex(QStringLiteral("Ann"));
    // Ann's other book is still rewritten; the result only says that some book failed.
    QCOMPARE(model->ChangeItem(&author, QStringLiteral("Zoe"), QString(), nullptr),
             int(TreeModel::ItemDoneWithErrors));
    QVERIFY(capture->messages(Logging::Error).contains(QStringLiteral("file was not replaced ")));
    build();
    // The next build lists the broken file as a fail.
    QCOMPARE(fails, QStringList{QStringLiteral("a.epub")});
    QCOMPARE(titlesOf(QStringLiteral("Zoe")), QStringList{QStringLiteral("B")});

    capture->clear();
    const QModelIndex book = bookIndex(QStringLiteral("Zoe"), 0);
    // The file goes after the index was taken, so the row is there but its file is not.
    QFile::remove(dir->filePath(QStringLiteral("b.epub")));
    QCOMPARE(model->ChangeItem(&book, QStringLiteral("Zoe"), QStringLiteral("B2"), nullptr),
             int(TreeModel::ItemInvalid));
    // This failure logs the same message once more.
    QCOMPARE(capture->messages(Logging::Error).count(QStringLiteral("file was not replaced ")), 1);
}

void TestLibrary::invalidIndexIsRefused()
{
    capture->clear();
    const QModelIndex invalid;
    // Both an invalid and a null index are refused by ChangeItem and DeleteItem; each refusal logs
    // one error line, four in all.
    QCOMPARE(model->ChangeItem(&invalid, QStringLiteral("A"), QStringLiteral("T"), nullptr),
             int(TreeModel::ItemInvalid));
    QCOMPARE(model->ChangeItem(nullptr, QStringLiteral("A"), QStringLiteral("T"), nullptr),
             int(TreeModel::ItemInvalid));
    QCOMPARE(model->DeleteItem(&invalid), int(TreeModel::ItemInvalid));
    QCOMPARE(model->DeleteItem(nullptr), int(TreeModel::ItemInvalid));
    QCOMPARE(capture->messages(Logging::Error).count(QStringLiteral("!index || !index->isValid() ")), 4);
}

void TestLibrary::deleteTheBookOfTheRow()
{
    addBook(QStringLiteral("first.epub"), QStringLiteral("Twin"), QStringLiteral("Ann"));
    addBook(QStringLiteral("second.epub"), QStringLiteral("Twin"), QStringLiteral("Ann"));
    build();
    // Of two books with the same title, the one whose row was chosen goes.
    const QModelIndex secondRow = bookIndex(QStringLiteral("Ann"), 1);
    // The chosen second row goes, though both books have the title Twin.
    QCOMPARE(model->DeleteItem(&secondRow), int(TreeModel::ItemDone));
    build(true);
    QCOMPARE(model->rowCount(authorIndex(QStringLiteral("Ann"))), 1);
    QCOMPARE(bookIndex(QStringLiteral("Ann"), 0, 1).data().toString(), QStringLiteral("first.epub"));
    // Only the tree changes; the file stays.
    QVERIFY(QFile::exists(dir->filePath(QStringLiteral("first.epub"))));
}

void TestLibrary::deleteLastBookKeepsAuthorRow()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    build();
    capture->clear();
    const QModelIndex book = bookIndex(QStringLiteral("Ann"), 0);
    QCOMPARE(model->DeleteItem(&book), int(TreeModel::ItemDone));
    QVERIFY(capture->messages(Logging::Info).contains(QStringLiteral("Book deleted from tree ")));
    build(true);
    QCOMPARE(authors(), QStringList{QStringLiteral("Ann")});
    // The author row stays, with no children.
    QCOMPARE(model->rowCount(authorIndex(QStringLiteral("Ann"))), 0);
    QVERIFY(model->bookMap().value(QStringLiteral("Ann")).isEmpty());
}

void TestLibrary::deleteAuthor()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    addBook(QStringLiteral("b.epub"), QStringLiteral("B"), QStringLiteral("Bob"));
    build();
    capture->clear();
    // The author is selected through its second cell.
    const QModelIndex author = authorIndex(QStringLiteral("Ann"), 1);
    QCOMPARE(model->DeleteItem(&author), int(TreeModel::ItemDone));
    QCOMPARE(capture->messages(),
             QStringList({"Start tree item delete ", "Author delete start ", "Author deleted -  \"Ann\" "}));
    build(true);
    QCOMPARE(authors(), QStringList{QStringLiteral("Bob")});
    // The deleted author's file remains on disk.
    QVERIFY(QFile::exists(dir->filePath(QStringLiteral("a.epub"))));
}

void TestLibrary::deleteUnknownAuthor()
{
    addBook(QStringLiteral("a.epub"), QStringLiteral("A"), QStringLiteral("Ann"));
    build();
    const QModelIndex author = authorIndex(QStringLiteral("Ann"));
    QCOMPARE(model->DeleteItem(&author), int(TreeModel::ItemDone));
    // The tree was not rebuilt, so the row still names the author that is gone.
    capture->clear();
    // The second delete finds no such author and reports that it is done with errors.
    QCOMPARE(model->DeleteItem(&author), int(TreeModel::ItemDoneWithErrors));
    QCOMPARE(capture->messages(Logging::Error), QStringList{QStringLiteral("Author not found -  \"Ann\" ")});
    // A child of the stale author row. ChangeItem refuses it because its author is gone, while
    // DeleteItem still answers done.
    const QModelIndex book = model->index(0, 0, author);
    QCOMPARE(model->ChangeItem(&book, QStringLiteral("Bob"), QStringLiteral("B"), nullptr),
             int(TreeModel::ItemInvalid));
    QCOMPARE(model->DeleteItem(&book), int(TreeModel::ItemDone));
    // Ann is gone from the book map.
    QVERIFY(!model->bookMap().contains(QStringLiteral("Ann")));
}

QTEST_MAIN(TestLibrary)
#include "tst_library.moc"
