/*
 * Measures one generated library: run() calls the measure steps in a fixed order. Most steps time
 * the program's own code in this process through measure() and a matching shell command through
 * Command::run, alternating the two within each round, and add both sets of samples to the shared
 * table. The first step fills found, the book paths relative to the library root. Later steps
 * depend on state that earlier ones leave: the list file, the renamed author's books and every
 * author's books. Scratch files live in a folder of the work directory named after the library,
 * and a backup there lets an edited book be put back.
 */
#include "librarybench.h"

#include "command.h"
#include "processstats.h"
#include "resultstable.h"
#include "windowdriver.h"

#include "library/treemodel.h"
#include "modaldriver.h"
#include "preview/processlib.h"
#include "sqliteshell.h"
#include "treetext.h"

#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// The generator gives this author exactly 50 books, for the rename.
const QString renamedAuthor = QStringLiteral("Agatha Marlowe");
// The rename's new name; only copies in the scratch folder receive it, never the library itself.
const QString newAuthor = QStringLiteral("Agatha Marlowe-Hale");
// Folder of the Python baseline scripts, fixed by a macro when the benchmark is built.
const QString scripts = QStringLiteral(TARNWICK_BENCH_SCRIPTS);

// Runs the program's own code in this process and notes its cost.
Sample measure(const std::function<void()> &work)
{
    // Reset before the work so that the peak read afterwards belongs to this call. Disk reads and
    // CPU time are taken as differences around the work.
    ProcessStats::resetPeak();
    const qint64 readBefore = ProcessStats::readBytes();
    const double cpuBefore = ProcessStats::cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    work();
    Sample sample;
    sample.seconds = double(timer.nsecsElapsed()) / 1e9;
    sample.cpuSeconds = ProcessStats::cpuSeconds() - cpuBefore;
    sample.peakKb = ProcessStats::peakKb();
    sample.readBytes = ProcessStats::readBytes() - readBefore;
    return sample;
}

bool writeLines(const QString &path, const QStringList &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream stream(&file);
    for (const QString &line : lines)
        stream << line << '\n';
    return stream.status() == QTextStream::Ok;
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty lines are dropped, so a missing or empty file gives an empty list, and value(0) on it
    // gives an empty string.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Confirms a transfer's plan, then answers the message box that ends the transfer with OK,
// keeping its text. A transfer refused before its plan ends with a message box alone.
void answerTransfer(QString *text)
{
    // keepText writes through the caller's pointer, which must still be valid when the modal
    // answers run.
    const auto keepText = [text](QMessageBox *box) { *text = box->text(); };
    ModalDriver::answerNext(
        [keepText](QWidget *modal) {
            // A message box first means the transfer was refused before its plan. Any other
            // awaited dialog is the plan: it is accepted, and the closing message box is then
            // answered.
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                keepText(box);
                ModalDriver::clickButton(box, QStringLiteral("OK"));
                return;
            }
            qobject_cast<QDialog *>(modal)->accept();
            ModalDriver::acknowledgeMessage(keepText);
        },
        QDialog::staticMetaObject);
}

} // namespace

// root is made absolute because shell commands cd into it and file paths are built from it. The
// scratch folder takes the library folder's name.
LibraryBench::LibraryBench(const Settings &settings, const QString &root, ResultsTable *table)
    : settings(settings)
    , root(QDir(root).absolutePath())
    , scratch(settings.work + QLatin1Char('/') + QDir(root).dirName())
    , listFile(scratch + QStringLiteral("/books.txt"))
    , table(table)
{
}

void LibraryBench::run()
{
    // Made first: the backup folder, the list file and every step's output files live under it.
    QDir().mkpath(scratch);
    // A run that was cut short left the original of the edited book in the backup.
    restoreEditedBook();
    // Find must run first, since it fills found and library, which every later step uses. The warm
    // preview must precede the rename and the transfer, because it fills renamedBooks and
    // authorBooks.
    measureFind();
    if (found.isEmpty()) {
        std::printf("No books found in %s\n", qPrintable(root));
        return;
    }
    // Written before the previews, since the cat baseline and the Python reader take the book list
    // from this file.
    writeLines(listFile, found);
    measureWarmPreview();
    measureRebuild();
    measureRename();
    measureColdPreview();
    measurePeak();
    measureEventGap();
    measureTransfer();
}

int LibraryBench::books() const
{
    return library;
}

void LibraryBench::progress(const QString &step) const
{
    // Flushed at once so that progress still shows when stdout is a fully buffered pipe.
    std::printf("%s: %s\n", qPrintable(QDir(root).dirName()), qPrintable(step));
    std::fflush(stdout);
}

void LibraryBench::measureFind()
{
    progress(QStringLiteral("Find through the main window"));
    // The root is quoted because it may hold spaces or quotes. Output is discarded so that only
    // the search is timed.
    const QString find = QStringLiteral("find %1 -iname '*.epub' > /dev/null").arg(Command::quote(root));
    QList<Sample> program;
    QList<Sample> baseline;
    // The first round warms the page cache and is not counted.
    for (int run = 0; run <= settings.runs; ++run) {
        // A fresh window each round, so no round starts from the previous round's filled table.
        WindowDriver window(root);
        const Sample sample = measure([&window]() { window.find(); });
        const Sample searched = Command::run(find);
        if (run == 0) {
            // Only the warm-up round's result is kept as the library's books; the measured rounds
            // repeat the same search.
            found = window.foundBooks();
            library = found.size();
            continue;
        }
        program.append(sample);
        baseline.append(searched);
    }
    table->add(library,
               {QStringLiteral("\"&Find\" through the main window, until the table is filled"), library,
                ResultsTable::Time, program, QStringLiteral("`find -iname '*.epub'`"), baseline, 5});
}

QString LibraryBench::pythonReader() const
{
    // The reader's output goes to pyreader.out, whose first line measureWarmPreview quotes in its
    // note.
    return QStringLiteral("%1 %2 %3 %4 > %5")
        .arg(Command::quote(settings.python), Command::quote(scripts + QStringLiteral("/pyreader.py")),
             Command::quote(root), Command::quote(listFile),
             Command::quote(scratch + QStringLiteral("/pyreader.out")));
}

Sample LibraryBench::buildPreview(TreeModel *model, QStringList *fails) const
{
    // Cleared so that the list holds only this build's failures when one list serves several
    // builds.
    fails->clear();
    return measure([&]() { model->BuildModel(root, &found, fails, false); });
}

void LibraryBench::measureWarmPreview()
{
    progress(QStringLiteral("preview build, warm"));
    // The list file holds one path per line, relative to root. tr turns the newlines into NUL
    // bytes so that xargs -0 passes names with spaces intact, and the cd makes the relative paths
    // resolve.
    const QString cat = QStringLiteral("cd %1 && tr '\\n' '\\0' < %2 | xargs -0 cat > /dev/null")
                            .arg(Command::quote(root), Command::quote(listFile));
    QList<Sample> program;
    QList<Sample> python;
    QList<Sample> whole;
    int authors = 0;
    int failed = 0;
    // Round 0 warms the cache and records the tree's facts; rounds 1 to runs are measured. With
    // runs at 5 there are six rounds and five samples per column.
    for (int run = 0; run <= settings.runs; ++run) {
        const Sample read = Command::run(cat);
        TreeModel model;
        QStringList fails;
        const Sample built = buildPreview(&model, &fails);
        const Sample reader = Command::run(pythonReader());
        if (run == 0) {
            authors = model.rowCount();
            failed = fails.size();
            // renamedBooks and authorBooks are filled only here, once; measureRename and
            // writeShelfTransaction read them.
            renamedBooks = booksOfAuthor(model, renamedAuthor);
            for (int row = 0; row < model.rowCount(); ++row) {
                const QString author = model.index(row, 0).data().toString();
                for (const QString &book : booksOfAuthor(model, author))
                    authorBooks.append({author, book});
            }
            continue;
        }
        whole.append(read);
        program.append(built);
        python.append(reader);
    }
    table->add(library,
               {QStringLiteral("Preview build (`BuildModel`, all books), warm"), library, ResultsTable::Time,
                program, QStringLiteral("Python `zipfile` package-document reader"), python, 0.5});
    table->add(library,
               {QStringLiteral("Preview build, warm, against reading every book whole"), library,
                ResultsTable::Time, program, QStringLiteral("`cat` of every book"), whole, 0});
    // An empty or missing output file leaves the end of the note blank, since value(0) then gives
    // an empty string.
    const QStringList reader = readLines(scratch + QStringLiteral("/pyreader.out"));
    table->addNote(library,
                   QStringLiteral("The preview read %1 books (%2 authors) and listed %3 as failed; "
                                  "the Python reader: %4.")
                       .arg(found.size() - failed)
                       .arg(authors)
                       .arg(failed)
                       .arg(reader.value(0)));
}

void LibraryBench::measureRebuild()
{
    progress(QStringLiteral("rebuild after editing one book"));
    QList<Sample> first;
    QList<Sample> rebuilt;
    // No warm-up round here: the first build in each round is itself the comparison.
    for (int run = 0; run < settings.runs; ++run) {
        TreeModel model;
        QStringList fails;
        first.append(buildPreview(&model, &fails));
        // A book of an author in the middle of the tree gets a new title, as through the
        // preview's edit dialog; the dialog then builds the tree again from the files.
        const QModelIndex author = model.index(model.rowCount() / 2, 0);
        const QModelIndex book = model.index(0, 0, author);
        // Column 1 holds the book's path. The file is backed up before ChangeItem writes to it, so
        // that restoreEditedBook can put back the generated book after the rebuild.
        backUp(model.index(0, 1, author).data().toString());
        const int changed = model.ChangeItem(&book, author.data().toString(),
                                             book.data().toString() + QStringLiteral(" (edited)"), nullptr);
        rebuilt.append(buildPreview(&model, &fails));
        restoreEditedBook();
        // A failed edit still yields a rebuild sample; only a note records the returned code.
        if (changed != TreeModel::ItemDone)
            table->addNote(library, QStringLiteral("The edit before a rebuild returned %1.").arg(changed));
    }
    table->add(library,
               {QStringLiteral("Rebuild after editing one book"), library, ResultsTable::Time, rebuilt,
                QStringLiteral("the first build, same run"), first, 0.1});
}

void LibraryBench::measureRename()
{
    progress(QStringLiteral("author rename across %1 books").arg(renamedBooks.size()));
    const QString programFolder = scratch + QStringLiteral("/rename-program");
    const QString zipFolder = scratch + QStringLiteral("/rename-zip");
    QList<Sample> program;
    QList<Sample> baseline;
    for (int run = 0; run < settings.runs; ++run) {
        // The program renames in a copy of the author's books, so the library stays as generated.
        copyRenamedBooks(programFolder, false);
        TreeModel model;
        QStringList fails;
        model.BuildModel(programFolder, &renamedBooks, &fails, false);
        const QModelIndex author = TreeText::find(&model, renamedAuthor);
        QProgressDialog dialog;
        // A range of 0 to 0 shows a busy indicator. The dialog is passed to ChangeItem during the
        // timed rename.
        dialog.setRange(0, 0);
        dialog.show();
        int result = 0;
        program.append(measure([&]() { result = model.ChangeItem(&author, newAuthor, QString(), &dialog); }));
        program.last().failed = result != TreeModel::ItemDone;

        // Flat copies are named book-0.epub, book-1.epub and so on, so index i matches
        // renamedBooks and the order in which the script receives them.
        copyRenamedBooks(zipFolder, true);
        QStringList copies;
        for (int i = 0; i < renamedBooks.size(); ++i)
            copies.append(Command::quote(zipFolder + QStringLiteral("/book-%1.epub").arg(i)));
        const QString packages = zipFolder + QStringLiteral("/packages.txt");
        // This script run is not sampled; only the zip step below counts as the baseline. Its
        // output is read as one package-document name per book.
        Command::run(QStringLiteral("%1 %2 %3 %4 %5 > %6")
                         .arg(Command::quote(settings.python),
                              Command::quote(scripts + QStringLiteral("/newpackage.py")),
                              Command::quote(renamedAuthor), Command::quote(newAuthor),
                              copies.join(QLatin1Char(' ')), Command::quote(packages)));
        const QStringList names = readLines(packages);
        QStringList zips;
        // Bounded by both lists, so a script that wrote fewer lines yields fewer zip commands
        // instead of indexing past names.
        for (int i = 0; i < copies.size() && i < names.size(); ++i) {
            const QString copy = zipFolder + QStringLiteral("/book-%1.epub").arg(i);
            // Each zip runs inside the folder named after the copy with .opf added, and stores the
            // named entry into that book's archive.
            zips.append(QStringLiteral("(cd %1 && zip -q %2 %3)")
                            .arg(Command::quote(copy + QStringLiteral(".opf")), Command::quote(copy),
                                 Command::quote(names.at(i))));
        }
        // The zips are joined with && and timed as one command, so a failing zip stops the rest
        // and marks the sample failed.
        baseline.append(Command::run(zips.join(QStringLiteral(" && "))));
    }
    table->add(library,
               {QStringLiteral("Author rename across %1 books (`ChangeItem` on the author row)")
                    .arg(renamedBooks.size()),
                int(renamedBooks.size()), ResultsTable::Time, program,
                QStringLiteral("Info-ZIP `zip` replacing the package document"), baseline, 1.0});
}

void LibraryBench::measureColdPreview()
{
    progress(QStringLiteral("preview build, cold"));
    // This first drop doubles as a check: when it fails, no cold rows are added, only the note.
    if (!ProcessStats::dropPageCache()) {
        table->addNote(library,
                       QStringLiteral("Cold runs: not measured; the page cache could not be dropped "
                                      "(writing /proc/sys/vm/drop_caches needs root)."));
        return;
    }
    QList<Sample> program;
    QList<Sample> python;
    for (int run = 0; run < settings.runs; ++run) {
        TreeModel model;
        QStringList fails;
        // Dropped before each side, so neither the program nor the Python reader benefits from
        // pages the other has just read.
        ProcessStats::dropPageCache();
        program.append(buildPreview(&model, &fails));
        ProcessStats::dropPageCache();
        python.append(Command::run(pythonReader()));
    }
    table->add(library,
               {QStringLiteral("Preview build, cold page cache"), library, ResultsTable::Time, program,
                QStringLiteral("Python reader, cold"), python, 0.6});
    table->add(library,
               {QStringLiteral("Preview build, cold: bytes read from disk"), library, ResultsTable::ReadBytes,
                program, QStringLiteral("Python reader, cold"), python, 1.0});
    table->addNote(library,
                   QStringLiteral("Cold runs: the page cache was dropped before each run of the program "
                                  "and of its baseline."));
}

void LibraryBench::measurePeak()
{
    progress(QStringLiteral("peak memory after a preview"));
    const QString output = scratch + QStringLiteral("/peak.out");
    const QString command
        = QStringLiteral("%1 --peak %2 > %3")
              .arg(Command::quote(settings.self), Command::quote(root), Command::quote(output));
    QList<Sample> peaks;
    for (int run = 0; run < settings.runs; ++run) {
        // The launcher's peak is replaced by the figure the child process printed about itself. An
        // empty output file gives 0.
        Sample sample = Command::run(command);
        sample.peakKb = readLines(output).value(0).toLongLong();
        peaks.append(sample);
    }
    table->add(library,
               {QStringLiteral("Peak memory after a preview (fresh process: \"&Find\", then the "
                               "preview dialog; VmHWM)"),
                library,
                ResultsTable::PeakMemory,
                peaks,
                QString(),
                {},
                200});
}

// How long the window goes without answering while the preview dialog reads the library:
// the longest time between two rounds of event processing, as a user moving the window or
// pressing Cancel would feel it.
void LibraryBench::measureEventGap()
{
    progress(QStringLiteral("longest gap between events during the preview build"));
    QList<Sample> runs;
    for (int run = 0; run < settings.runs; ++run) {
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        // Each call records the time since the previous call and keeps the largest. For example,
        // beats at 2, 5 and 40 ms after the start give a longest gap of 35 ms.
        const auto beat = [&]() {
            const qint64 now = clock.nsecsElapsed();
            longest = qMax(longest, now - last);
            last = now;
        };
        // A zero timer fires at every round of event processing.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, beat);
        // The timer and clock start just before construction, so the first gap counts from the
        // start of building the preview.
        ticker.start(0);
        clock.start();
        {
            // The timer can only fire while the constructor lets events be processed. beat() right
            // after construction closes the final gap, so destroying the dialog at the brace is
            // not counted.
            ProcessLib preview(root, scratch, scratch + QStringLiteral("/none.sqlite"), found);
            beat();
        }
        Sample sample;
        // Only seconds is set, and it holds the longest gap, not the run's duration.
        sample.seconds = double(longest) / 1e9;
        runs.append(sample);
    }
    table->add(library,
               {QStringLiteral("Longest gap between processed events while the preview dialog reads "
                               "the library"),
                library,
                ResultsTable::Latency,
                runs,
                QString(),
                {},
                100});
}

void LibraryBench::measureTransfer()
{
    progress(QStringLiteral("transfer to an empty reader"));
    // Laid out as on a reader: the database in .kobo, the books in a folder beside it.
    const QString reader = scratch + QStringLiteral("/reader");
    const QString destination = reader + QStringLiteral("/Books");
    const QString database = reader + QStringLiteral("/.kobo/KoboReader.sqlite");
    const QString transaction = scratch + QStringLiteral("/shelves.sql");
    // Recreates an empty database from the schema file. The old file is removed first, since
    // sqlite3 would otherwise run the schema against the previous run's tables.
    const QString newDatabase
        = QStringLiteral("mkdir -p %1 && rm -f %2 && sqlite3 %2 < %3")
              .arg(Command::quote(reader + QStringLiteral("/.kobo")), Command::quote(database),
                   Command::quote(QStringLiteral(TARNWICK_READER_SCHEMAS "/shelves-current.sql")));
    // Written once: every run starts from a freshly created database, so the same statements apply
    // each time.
    writeShelfTransaction(transaction, destination);
    QList<Sample> program;
    QList<Sample> baseline;
    for (int run = 0; run < settings.runs; ++run) {
        // Each run clears the books folder and recreates the database, so the program copies into
        // an empty reader.
        QDir(destination).removeRecursively();
        QDir().mkpath(destination);
        Command::run(newDatabase);
        ProcessLib preview(root, destination, database, found);
        preview.show();
        QString message;
        // Each run starts with the disk idle, not writing back the copies of the run before.
        sync();
        // answerTransfer is set up before the click, so the modal dialogs that the click opens
        // find their answers waiting.
        program.append(measure([&]() {
            answerTransfer(&message);
            preview.findChild<QPushButton *>(QStringLiteral("transferButton"))->click();
        }));
        // The run counts as failed unless the closing message box showed exactly the expected
        // text.
        program.last().failed = message != QLatin1String("Proccess finished");

        // The folder is removed rather than emptied: cp -r of root into a missing destination
        // creates that folder as a copy of the library.
        QDir(destination).removeRecursively();
        Command::run(newDatabase);
        sync();
        // The program makes the copies reach the reader's storage before it writes the shelves,
        // so that a reader pulled out at once keeps no shelf for a book it does not hold; the
        // baseline does the same with sync -f.
        baseline.append(
            Command::run(QStringLiteral("cp -r %1 %2 && sync -f %2 && sqlite3 %3 < %4 > /dev/null")
                             .arg(Command::quote(root), Command::quote(destination), Command::quote(database),
                                  Command::quote(transaction))));
    }
    // Removes the last run's database and book copies from scratch.
    QDir(reader).removeRecursively();
    table->add(library,
               {QStringLiteral("Transfer of the whole library to an empty reader (`ProcessLib`, "
                               "\"-->Transfer to Kobo<-- \")"),
                library, ResultsTable::Time, program,
                QStringLiteral("`cp -r` + `sync -f` + `sqlite3`, one transaction"), baseline, 1.1});
}

// Two SELECTs and two INSERTs per book, as the transfer asks the reader's database, in one transaction.
void LibraryBench::writeShelfTransaction(const QString &path, const QString &destination) const
{
    // One fixed timestamp for every row, so the transaction's text is the same for every run.
    const QString time = SqliteShell::quote(QStringLiteral("2024-01-01T12:00:00Z"));
    const QString folder = QDir(destination).dirName();
    // Each book adds four statements between BEGIN and COMMIT, so an author with 3 books adds 12.
    // INSERT OR IGNORE lets the shelf insert repeat for every book of an author without aborting
    // on a conflicting key.
    QStringList lines{QStringLiteral("BEGIN;")};
    for (const auto &[author, book] : authorBooks) {
        const QString shelf = SqliteShell::quote(author);
        // The content id joins the destination folder's own name with the book's path relative to
        // the library.
        const QString content
            = SqliteShell::quote(QStringLiteral("file:///mnt/onboard/%1/%2").arg(folder, book));
        lines << QStringLiteral("SELECT * FROM Shelf WHERE Id = %1;").arg(shelf)
              << QStringLiteral("SELECT * FROM ShelfContent WHERE ShelfName = %1 AND ContentId = %2;")
                     .arg(shelf, content)
              << QStringLiteral(
                     "INSERT OR IGNORE INTO Shelf (CreationDate, Id, InternalName, LastModified, Name, "
                     "Type, _IsDeleted, _IsVisible, _IsSynced) "
                     "VALUES (%1, %2, %2, %1, %2, '', 'false', 'true', 'false');")
                     .arg(time, shelf)
              << QStringLiteral("INSERT OR IGNORE INTO ShelfContent VALUES (%1, %2, %3, 'false', 'false');")
                     .arg(shelf, content, time);
    }
    lines << QStringLiteral("COMMIT;");
    writeLines(path, lines);
}

QStringList LibraryBench::booksOfAuthor(const TreeModel &model, const QString &author) const
{
    // Column 1 of each child row under the author holds a book's path; the paths come back in the
    // tree's row order.
    const QModelIndex row = TreeText::find(&model, author);
    QStringList paths;
    for (int book = 0; book < model.rowCount(row); ++book)
        paths.append(model.index(book, 1, row).data().toString());
    return paths;
}

// Copies the renamed author's books into folder: under their own paths, or flat as book-N.epub.
void LibraryBench::copyRenamedBooks(const QString &folder, bool flat) const
{
    // Removed first, so no book from an earlier round stays in the folder.
    QDir(folder).removeRecursively();
    for (int i = 0; i < renamedBooks.size(); ++i) {
        const QString target = flat ? folder + QStringLiteral("/book-%1.epub").arg(i)
                                    : folder + QLatin1Char('/') + renamedBooks.at(i);
        // Parent folders are made for each book, since non-flat targets keep the library's
        // subfolders.
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(root + QLatin1Char('/') + renamedBooks.at(i), target);
    }
}

// Keeps the book as generated, with its time, until restoreEditedBook() puts it back.
void LibraryBench::backUp(const QString &book) const
{
    const QString original = root + QLatin1Char('/') + book;
    // The backup mirrors the book's relative path under edit-backup, and restoreEditedBook maps
    // that path back under root.
    const QString backup = scratch + QStringLiteral("/edit-backup/") + book;
    QDir().mkpath(QFileInfo(backup).path());
    // QFile::copy does not overwrite an existing file, so any older backup is removed first.
    QFile::remove(backup);
    QFile::copy(original, backup);
    QFile copy(backup);
    // The copy takes the original's modification time, so the restored book carries its generated
    // time rather than the backup's.
    if (copy.open(QIODevice::ReadWrite))
        copy.setFileTime(QFileInfo(original).lastModified(), QFileDevice::FileModificationTime);
}

void LibraryBench::restoreEditedBook() const
{
    const QString folder = scratch + QStringLiteral("/edit-backup");
    QDirIterator backups(folder, QDir::Files, QDirIterator::Subdirectories);
    while (backups.hasNext()) {
        const QString backup = backups.next();
        const QString original = root + QLatin1Char('/') + QDir(folder).relativeFilePath(backup);
        // rename() replaces the edited book in one step.
        if (std::rename(QFile::encodeName(backup).constData(), QFile::encodeName(original).constData()) != 0)
            std::printf("Could not restore %s from %s\n", qPrintable(original), qPrintable(backup));
    }
}
