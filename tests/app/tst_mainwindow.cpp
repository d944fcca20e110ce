/*
 * Drives the main window through its widgets as a user would, checking its fields, status line,
 * log messages and book table. Each test gets a fresh temporary folder, a fresh log capture and a
 * new window, in that order in init; cleanup destroys the window, then the mounted reader volumes,
 * then checks that no modal dialog is left open. The helpers below answer the window's file and
 * input dialogs through ModalDriver with the path or choice a test wants. The main areas are the
 * browse dialogs, the settings that persist between windows, reader detection on mounted volumes,
 * the book search, and the rules that enable the preview button.
 */
#include "app/tarnwick.h"

#include "capturedestination.h"
#include "modaldriver.h"
#include "sqliteshell.h"
#include "testfiles.h"
#include "testvolume.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <vector>

// Collects the file URLs the window asks QDesktopServices to open, so a test can check which books
// would have been opened and how many times.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // It must stay a slot: QDesktopServices calls the handler by the name passed to setUrlHandler,
    // "open".
    void open(const QUrl &url) { urls.append(url); }
};

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initialState();
    void folderBrowse_data();
    void folderBrowse();
    void folderBrowseCancelKeepsPath_data();
    void folderBrowseCancelKeepsPath();
    void databaseBrowse();
    void databaseBrowseCancelKeepsPath();
    void databaseBrowseStartsAtTheDatabase();
    void pathsAndSizeSurviveANewWindow();
    void windowFitsTheScreen();
    void readerDetectedAtStart_data();
    void readerDetectedAtStart();
    void detectReaderAmongSeveral();

    void searchListsEveryBookOnce();
    void searchIsDepthFirst();
    void sizesRoundUpToKibibytes();
    void pathRules_data();
    void pathRules();
    void secondSearchReplacesFirst();
    void findWithoutSourceSearchesNothing();
    void cancelWhileSearching();
    void cancelWhilePreparing();
    void linkCyclesEnd();
    void veryDeepTree();
    void activatingACellOpensTheBook();

private:
    // The widget helpers look children up by object name, so they follow the window's object names
    // and not its layout.
    QLineEdit *edit(const char *name) const { return window->findChild<QLineEdit *>(QLatin1String(name)); }
    QPushButton *button(const char *name) const
    {
        return window->findChild<QPushButton *>(QLatin1String(name));
    }
    QTableWidget *table() const { return window->findChild<QTableWidget *>(QStringLiteral("bookTable")); }
    QString status() const { return window->findChild<QLabel *>(QStringLiteral("statusLabel"))->text(); }
    QStringList tableColumn(int column) const;
    void chooseSource(const QString &path);
    void chooseDestination(const QString &path);
    void chooseDatabase(const QString &path);
    void type(const char *editName, const QString &text);
    void paste(const char *editName, const QString &text);
    bool openWindow();
    bool writeBooks(const QString &folder, const QStringList &names);
    void searchWithReader(const QString &library);
    QString readerDatabase();
    bool mountReader(const QString &folder);
    // The status can hold several lines; detection tests compare only the first, since later lines
    // depend on other paths.
    QString firstStatusLine() const { return status().section(QLatin1Char('\n'), 0, 0); }

    // Lives for the whole run because XDG_CONFIG_HOME points at it from initTestCase on.
    QTemporaryDir configHome;
    // The mounted reader volumes of the current test; cleared in cleanup only after the window is
    // gone.
    std::vector<std::unique_ptr<TestVolume>> readers;
    QSharedPointer<CaptureDestination> capture;
    // A new temporary folder for each test, made in init and holding libraries, databases and
    // destinations.
    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<Tarnwick> window;
};

void TestMainWindow::initTestCase()
{
    // The remembered paths go to a folder of this run, never to the user's own settings.
    QVERIFY(configHome.isValid());
    // Set before init makes the first QSettings, so every settings read and write of the run uses
    // this folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
}

void TestMainWindow::init()
{
    // Each test starts as a first run: no remembered paths or window size, which initialState and
    // the browse tests depend on.
    QSettings().clear();
    // Installed before the window opens, so the window's creation message is the capture's first
    // Info line.
    capture = CaptureDestination::install();
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // A window that never shows fails init, and the test that follows is not run.
    QVERIFY(openWindow());
}

void TestMainWindow::cleanup()
{
    // The window is destroyed before the readers' volumes are released, then any dialog a test
    // left open is closed, and that must succeed.
    window.reset();
    readers.clear();
    QVERIFY(ModalDriver::closeLeftovers());
}

// A new main window in place of the one open, which is closed first, as the user would
// close the program before starting it again; false if the window did not show.
bool TestMainWindow::openWindow()
{
    // Resetting first destroys the old window before the new one is built, so anything the old
    // window writes on closing is there when the new one reads its settings.
    window.reset();
    window.reset(new Tarnwick);
    window->show();
    // qWaitForWindowExposed gives up after its timeout and returns false, which openWindow passes
    // on.
    return QTest::qWaitForWindowExposed(window.get());
}

// Files named like books below the folder; the search looks at nothing but names and sizes.
bool TestMainWindow::writeBooks(const QString &folder, const QStringList &names)
{
    // Each file holds 10 bytes; a name may include folders, like "Ann Author/First.epub". The
    // first file that cannot be written stops the loop with false.
    for (const QString &name : names) {
        if (!TestFiles::write(folder + QLatin1Char('/') + name, QByteArray(10, 'x')))
            return false;
    }
    return true;
}

// Chooses the reader's database and a destination, then searches the library with Find.
void TestMainWindow::searchWithReader(const QString &library)
{
    // The database and destination come first so that, once Find has listed books, every rule for
    // the preview button is met.
    chooseDatabase(readerDatabase());
    chooseDestination(dir->path());
    chooseSource(library);
    button("findButton")->click();
}

// A database in the shape of the reader's own.
QString TestMainWindow::readerDatabase()
{
    // The database is made once per test from the shell script and reused on later calls; a failed
    // script gives an empty path.
    const QString path = dir->filePath(QStringLiteral("KoboReader.sqlite"));
    if (!QFileInfo::exists(path) && !SqliteShell::run(path, ".read device-current.sql\n"))
        return QString();
    return path;
}

// A reader as the program meets it: a volume of its own with .kobo/KoboReader.sqlite.
// False where volumes cannot be mounted.
bool TestMainWindow::mountReader(const QString &folder)
{
    // The volume is kept in readers so it stays mounted until cleanup. The && chain stops at the
    // first failure, so no database is made on a volume that did not mount.
    readers.push_back(std::make_unique<TestVolume>(folder, 4));
    return readers.back()->isMounted() && QDir().mkpath(folder + QStringLiteral("/.kobo"))
        && SqliteShell::run(folder + QStringLiteral("/.kobo/KoboReader.sqlite"),
                            ".read device-current.sql\n");
}

QStringList TestMainWindow::tableColumn(int column) const
{
    QStringList texts;
    // Rows are read in the table's current order, so callers that do not test order sort the
    // result.
    for (int row = 0; row < table()->rowCount(); ++row)
        texts.append(table()->item(row, column)->text());
    return texts;
}

void TestMainWindow::chooseSource(const QString &path)
{
    // The browse button's file dialog is answered with the given path, the way a user picks a
    // folder or file.
    ModalDriver::choosePathWith(button("srcBrowseButton"), path);
}

void TestMainWindow::chooseDestination(const QString &path)
{
    ModalDriver::choosePathWith(button("destBrowseButton"), path);
}

void TestMainWindow::chooseDatabase(const QString &path)
{
    ModalDriver::choosePathWith(button("dbBrowseButton"), path);
}

// Typed key by key, then Enter, as a user finishes a path.
void TestMainWindow::type(const char *editName, const QString &text)
{
    QLineEdit *field = edit(editName);
    // Selecting all and deleting empties the field first, so the typed path does not land after
    // the old one; Return finishes the edit the way a user does.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

void TestMainWindow::paste(const char *editName, const QString &text)
{
    QLineEdit *field = edit(editName);
    // The other way a user enters a path: through the clipboard and Ctrl+V, then Return.
    QGuiApplication::clipboard()->setText(text);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Return);
}

void TestMainWindow::initialState()
{
    // Exactly one Info line is expected at start: the window logs its creation and nothing else.
    QCOMPARE(capture->messages(Logging::Info), QStringList{QStringLiteral("Main window was created ")});
    QVERIFY(!button("previewButton")->isEnabled());
    // The extension filter is fixed and shown read-only; the three path fields stay editable.
    QCOMPARE(edit("extEdit")->text(), QStringLiteral("*.epub;"));
    QVERIFY(edit("extEdit")->isReadOnly());
    for (const char *name : {"srcDirEdit", "dbFileEdit", "destDirEdit"})
        QVERIFY2(!edit(name)->isReadOnly(), name);
    // Each button has an Alt shortcut of its own.
    QSet<QChar> shortcuts;
    // Every push button must mark a shortcut letter with '&', and the letter after it is collected
    // in lowercase.
    for (QPushButton *pushButton : window->findChildren<QPushButton *>()) {
        const QString text = pushButton->text();
        const int mark = text.indexOf(QLatin1Char('&'));
        QVERIFY2(mark >= 0, qPrintable(text));
        shortcuts.insert(text.at(mark + 1).toLower());
    }
    // The set is as large as the list of buttons only if no two buttons share a letter: "&Find"
    // and "&Fetch" would leave one 'f' and fail.
    QCOMPARE(shortcuts.size(), window->findChildren<QPushButton *>().size());
    QVERIFY(edit("srcDirEdit")->text().isEmpty());
    QVERIFY(edit("dbFileEdit")->text().isEmpty());
    QVERIFY(edit("destDirEdit")->text().isEmpty());
    QVERIFY(status().isEmpty());
    QCOMPARE(table()->rowCount(), 0);
    QCOMPARE(table()->columnCount(), 2);
    QCOMPARE(table()->horizontalHeaderItem(0)->text(), QStringLiteral("Filename"));
    QCOMPARE(table()->horizontalHeaderItem(1)->text(), QStringLiteral("Size"));
    // Only the start of the title is fixed; the rest is not compared.
    QVERIFY(window->windowTitle().startsWith(
        QStringLiteral("Tarnwick         ----> author : the Tarnwick developers ----> email : ")));
}

void TestMainWindow::folderBrowse_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("editName");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("logText");
    QTest::addColumn<QString>("otherButtonName");
    // Each row names the other folder button, so the test can check that a dialog opened from the
    // other field starts where this one ended.
    QTest::newRow("source folder") << "srcBrowseButton"
                                   << "srcDirEdit"
                                   << "Libs Path"
                                   << "Set Src Lib Directory - "
                                   << "destBrowseButton";
    QTest::newRow("destination folder") << "destBrowseButton"
                                        << "destDirEdit"
                                        << "Dest Libs Path"
                                        << "Set Dest Lib Directory - "
                                        << "srcBrowseButton";
}

void TestMainWindow::folderBrowse()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, editName);
    QFETCH(QString, caption);
    QFETCH(QString, logText);
    QFETCH(QString, otherButtonName);
    const QString start = dir->filePath(QStringLiteral("start"));
    QVERIFY(QDir().mkpath(start));
    // The working folder is set so that the first dialog, with its field still empty, is seen to
    // open there.
    QVERIFY(QDir::setCurrent(start));
    const QString chosen = dir->filePath(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(chosen));

    // First in the working folder, then in the folder the field names.
    QStringList seenStarts;
    // Round 0 opens with the field empty, in the working folder; round 1 opens at the folder
    // chosen in round 0. Both rounds choose the same folder.
    for (int round = 0; round < 2; ++round) {
        QString seenCaption;
        ModalDriver::answerNext([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            seenCaption = dialog->windowTitle();
            seenStarts.append(dialog->directory().absolutePath());
            ModalDriver::choosePath(dialog, chosen);
        });
        window->findChild<QPushButton *>(buttonName)->click();
        QCOMPARE(seenCaption, caption);
    }
    // The dialogs opened first in start, then in chosen, in that order.
    QCOMPARE(seenStarts, QStringList({start, chosen}));
    QCOMPARE(window->findChild<QLineEdit *>(editName)->text(), chosen);
    // The log line is the row's text, a space, the quoted path and a trailing space, e.g. logText
    // followed by " \"/tmp/x/library\" ".
    QCOMPARE(capture->messages(Logging::Info).last(), logText + QStringLiteral(" \"%1\" ").arg(chosen));

    // A field still empty opens where the last dialog left off.
    QString otherStart;
    // The other field is still empty; its dialog opens where the last one was closed and is
    // cancelled, leaving that field empty.
    ModalDriver::answerNext([&](QWidget *modal) {
        otherStart = qobject_cast<QFileDialog *>(modal)->directory().absolutePath();
        ModalDriver::reject(modal);
    });
    window->findChild<QPushButton *>(otherButtonName)->click();
    QCOMPARE(otherStart, chosen);
}

void TestMainWindow::folderBrowseCancelKeepsPath_data()
{
    // Uses the same rows; only the button and field columns are read here.
    folderBrowse_data();
}

void TestMainWindow::folderBrowseCancelKeepsPath()
{
    QFETCH(QString, buttonName);
    QFETCH(QString, editName);
    const QString chosen = dir->path();
    ModalDriver::choosePathWith(window->findChild<QPushButton *>(buttonName), chosen);
    // Cleared after the first choice, so only what the cancelled dialog caused remains for the
    // check below.
    capture->clear();

    ModalDriver::answerNext(ModalDriver::reject);
    window->findChild<QPushButton *>(buttonName)->click();
    QCOMPARE(window->findChild<QLineEdit *>(editName)->text(), chosen);
    // Cancelling logs nothing at all, not even a message about the unchanged path.
    QVERIFY(capture->lines().isEmpty());
}

void TestMainWindow::databaseBrowse()
{
    const QString database = dir->filePath(QStringLiteral("KoboReader.sqlite"));
    // The file only has to exist for the dialog to pick it; its content is not a database and is
    // not looked at here.
    QVERIFY(TestFiles::write(database, QByteArray(10, 'x')));
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList filters;
    ModalDriver::answerNext([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        mode = dialog->fileMode();
        filters = dialog->nameFilters();
        ModalDriver::choosePath(dialog, database);
    });
    button("dbBrowseButton")->click();
    // The dialog accepts only a file that exists and offers a single filter for .sqlite files.
    QCOMPARE(mode, QFileDialog::ExistingFile);
    QCOMPARE(filters, QStringList{QStringLiteral("SqliteDB (*.sqlite)")});
    QCOMPARE(edit("dbFileEdit")->text(), database);
    QCOMPARE(capture->messages(Logging::Info).last(),
             QStringLiteral("Set SqLiteDb file -  \"%1\" ").arg(database));
}

void TestMainWindow::databaseBrowseCancelKeepsPath()
{
    const QString database = dir->filePath(QStringLiteral("KoboReader.sqlite"));
    QVERIFY(TestFiles::write(database, QByteArray(10, 'x')));
    chooseDatabase(database);
    capture->clear();
    ModalDriver::answerNext(ModalDriver::reject);
    button("dbBrowseButton")->click();
    QCOMPARE(edit("dbFileEdit")->text(), database);
    QVERIFY(capture->lines().isEmpty());
}

void TestMainWindow::databaseBrowseStartsAtTheDatabase()
{
    const QString database = dir->filePath(QStringLiteral("reader/.kobo/KoboReader.sqlite"));
    QVERIFY(TestFiles::write(database, QByteArray(10, 'x')));
    // The path is typed into the field, not chosen by dialog, so the dialog's start comes from the
    // field's text alone.
    type("dbFileEdit", database);
    QString seenStart;
    ModalDriver::answerNext([&](QWidget *modal) {
        seenStart = qobject_cast<QFileDialog *>(modal)->directory().absolutePath();
        ModalDriver::reject(modal);
    });
    button("dbBrowseButton")->click();
    // The dialog opens in the folder that contains the database file, not at the file itself.
    QCOMPARE(seenStart, dir->filePath(QStringLiteral("reader/.kobo")));
}

void TestMainWindow::pathsAndSizeSurviveANewWindow()
{
    const QString library = dir->filePath(QStringLiteral("library"));
    const QString database = readerDatabase();
    QVERIFY(TestFiles::write(library + QStringLiteral("/a.epub"), QByteArray(10, 'x')));
    type("srcDirEdit", library);
    // Pasting the database path, after typing the source, uses both ways a user enters a path in
    // one test.
    paste("dbFileEdit", database);
    chooseDestination(dir->path());
    // mid(1) skips the creation message; the three choices are logged in the order they were made.
    QCOMPARE(capture->messages(Logging::Info).mid(1),
             QStringList({QStringLiteral("Set Src Lib Directory -  \"%1\" ").arg(library),
                          QStringLiteral("Set SqLiteDb file -  \"%1\" ").arg(database),
                          QStringLiteral("Set Dest Lib Directory -  \"%1\" ").arg(dir->path())}));
    // The width is the window's minimum; the size must come back exactly on the new window.
    const QSize size(window->minimumWidth(), 300);
    window->resize(size);

    QVERIFY(openWindow());
    QCOMPARE(edit("srcDirEdit")->text(), library);
    QCOMPARE(edit("dbFileEdit")->text(), database);
    QCOMPARE(edit("destDirEdit")->text(), dir->path());
    QCOMPARE(window->size(), size);
    // The books of the remembered folder are not known until it is searched again.
    QVERIFY(!button("previewButton")->isEnabled());
    QCOMPARE(status(), QStringLiteral("Press Find to list the books of the source folder."));
    button("findButton")->click();
    QVERIFY(button("previewButton")->isEnabled());
}

void TestMainWindow::windowFitsTheScreen()
{
    const QRect available = window->screen()->availableGeometry();
    const int frameWidth = window->frameGeometry().width() - window->width();
    // The minimum width is 900 unless the screen is narrower: on a 1280-pixel screen it stays 900,
    // and on an 800-pixel screen with a 10-pixel frame it becomes 790.
    QCOMPARE(window->minimumWidth(), qMin(900, available.width() - frameWidth));
    QVERIFY(available.contains(window->frameGeometry()));

    // A size remembered from a larger screen shrinks to this one.
    window->resize(available.width() + 500, available.height() + 500);
    // The new window, reading the size the old one had, must still fit inside the available area.
    QVERIFY(openWindow());
    QVERIFY(available.contains(window->frameGeometry()));
}

void TestMainWindow::readerDetectedAtStart_data()
{
    // Rows: detection on a fresh start, and detection when a database and destination were
    // remembered before.
    QTest::addColumn<bool>("chosenBefore");
    QTest::newRow("nothing chosen") << false;
    QTest::newRow("database and destination chosen before") << true;
}

void TestMainWindow::readerDetectedAtStart()
{
    QFETCH(bool, chosenBefore);
    const QString reader = dir->filePath(QStringLiteral("KOBOeReader"));
    // Mounting needs privileges the test may not have; then the test is skipped, not failed.
    if (!mountReader(reader))
        QSKIP("A file system for a reader cannot be mounted here (needs root)");
    const QString database = reader + QStringLiteral("/.kobo/KoboReader.sqlite");
    // The window is closed before the settings are written, so the new window reads them at start.
    window.reset();
    if (chosenBefore) {
        QSettings settings;
        settings.setValue(QStringLiteral("paths/database"), readerDatabase());
        settings.setValue(QStringLiteral("paths/destination"), dir->path());
    }
    // Cleared so the checks below see only messages from the new window.
    capture->clear();
    QVERIFY(openWindow());

    // Detection reports after the window shows, so the test waits, up to QTRY_VERIFY's timeout,
    // for more than the creation message.
    QTRY_VERIFY(capture->messages(Logging::Info).size() > 1);
    // Remembered choices win over a detected reader: both fields keep them and the status only
    // asks for the source.
    if (chosenBefore) {
        QCOMPARE(edit("dbFileEdit")->text(), readerDatabase());
        QCOMPARE(edit("destDirEdit")->text(), dir->path());
        QCOMPARE(status(), QStringLiteral("Choose the source folder, then press Find."));
        return;
    }
    // With nothing remembered, the reader fills both fields: its database under .kobo and its root
    // as the destination.
    QCOMPARE(edit("dbFileEdit")->text(), database);
    QCOMPARE(edit("destDirEdit")->text(), reader);
    QCOMPARE(firstStatusLine(), QStringLiteral("Reader found: %1").arg(reader));
    QCOMPARE(capture->messages(Logging::Info).mid(1),
             QStringList({QStringLiteral("Reader found -  \"%1\" ").arg(reader),
                          QStringLiteral("Set SqLiteDb file -  \"%1\" ").arg(database),
                          QStringLiteral("Set Dest Lib Directory -  \"%1\" ").arg(reader)}));

    // A reader falls back to read-only after file-system errors; the transfer would fail.
    QVERIFY(readers.back()->makeReadOnly());
    // Detecting again now finds the reader but reports that its database file cannot be written,
    // on a second status line.
    button("detectReaderButton")->click();
    QCOMPARE(status(),
             QStringLiteral("Reader found: %1\nChoose the source folder, then press Find. The database file "
                            "cannot be written: is the reader mounted read-only?")
                 .arg(reader));
}

void TestMainWindow::detectReaderAmongSeveral()
{
    const QString first = dir->filePath(QStringLiteral("first"));
    const QString second = dir->filePath(QStringLiteral("second"));
    if (!mountReader(first) || !mountReader(second))
        QSKIP("A file system for a reader cannot be mounted here (needs root)");
    // A new window sees both mounted readers and chooses neither, so the database field stays
    // empty.
    QVERIFY(openWindow());
    QTRY_COMPARE(firstStatusLine(),
                 QStringLiteral("2 readers are connected: press Detect reader to choose one."));
    QVERIFY(edit("dbFileEdit")->text().isEmpty());

    // A destination on the chosen reader is the user's choice and stays.
    QVERIFY(QDir().mkpath(second + QStringLiteral("/Books")));
    type("destDirEdit", second + QStringLiteral("/Books"));
    // Builds an answer for the reader choice: it checks both readers are offered and picks the
    // item containing the storage path followed by ')'. With no match, value(0) gives an empty
    // string.
    const auto choose = [](const QString &storage) {
        return [storage](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            const QStringList items = dialog->comboBoxItems();
            QCOMPARE(items.size(), 2);
            dialog->setTextValue(items.filter(storage + QLatin1Char(')')).value(0));
            dialog->accept();
        };
    };
    // The answer is meant only for the next QInputDialog that opens.
    ModalDriver::answerNext(choose(second), QInputDialog::staticMetaObject);
    button("detectReaderButton")->click();
    QCOMPARE(edit("dbFileEdit")->text(), second + QStringLiteral("/.kobo/KoboReader.sqlite"));
    // The destination typed earlier lies on the second reader, so choosing that reader keeps it.
    QCOMPARE(edit("destDirEdit")->text(), second + QStringLiteral("/Books"));

    // One on another reader does not.
    ModalDriver::answerNext(choose(first), QInputDialog::staticMetaObject);
    button("detectReaderButton")->click();
    QCOMPARE(edit("dbFileEdit")->text(), first + QStringLiteral("/.kobo/KoboReader.sqlite"));
    // The destination on the second reader does not belong to the first, so it is replaced by the
    // first reader's root.
    QCOMPARE(edit("destDirEdit")->text(), first);

    // Cancelling the choice changes nothing.
    ModalDriver::answerNext(ModalDriver::reject, QInputDialog::staticMetaObject);
    button("detectReaderButton")->click();
    QCOMPARE(edit("dbFileEdit")->text(), first + QStringLiteral("/.kobo/KoboReader.sqlite"));

    // Clearing readers releases both volumes, so the next detection finds none.
    readers.clear();
    button("detectReaderButton")->click();
    QCOMPARE(firstStatusLine(),
             QStringLiteral(
                 "No reader found: connect it and press Detect reader again, or choose its database file."));
}

void TestMainWindow::searchListsEveryBookOnce()
{
    const QString library = dir->filePath(QStringLiteral("library"));
    // The library mixes books at several depths with files that must not be found: other
    // extensions, a backup copy, a file with no extension, and a book under a hidden folder.
    QVERIFY(writeBooks(library, {"top.epub", "Ann Author/First.epub"}));
    QVERIFY(
        TestFiles::write(library + QStringLiteral("/Ann Author/Series/Second.EPUB"), QByteArray(10, 'x')));
    QVERIFY(TestFiles::write(library + QStringLiteral("/Ann Author/Series/Deeper/Still/Third.Epub"),
                             QByteArray(10, 'x')));
    QVERIFY(writeBooks(library,
                       {"Ann Author/notes.txt", "Ann Author/First.epub.bak", "Ann Author/noextension",
                        ".hidden/Hidden.epub"}));
    // A folder named like a book is searched, not listed.
    QVERIFY(TestFiles::write(library + QStringLiteral("/Bundle.epub/Inside.epub"), QByteArray(10, 'x')));

    chooseSource(library);
    button("findButton")->click();

    QStringList found = tableColumn(0);
    found.sort();
    // Extensions match without regard to case, the hidden folder is skipped, and paths are
    // relative to the library. The list is sorted first because table order is not tested here.
    QCOMPARE(found,
             QStringList({"Ann Author/First.epub", "Ann Author/Series/Deeper/Still/Third.Epub",
                          "Ann Author/Series/Second.EPUB", "Bundle.epub/Inside.epub", "top.epub"}));
    // The count on the status line matches the five books listed.
    QCOMPARE(firstStatusLine(), QStringLiteral("5 file(s) found"));
}

void TestMainWindow::searchIsDepthFirst()
{
    const QString library = dir->filePath(QStringLiteral("library"));
    const QStringList folders{"A", "B", "C"};
    // Each of A, B and C holds two books and a subfolder with one more, nine books in all.
    for (const QString &folder : folders) {
        QVERIFY(TestFiles::write(library + QStringLiteral("/%1/one.epub").arg(folder), QByteArray(10, 'x')));
        QVERIFY(
            TestFiles::write(library + QStringLiteral("/%1/sub/two.epub").arg(folder), QByteArray(10, 'x')));
        QVERIFY(
            TestFiles::write(library + QStringLiteral("/%1/three.epub").arg(folder), QByteArray(10, 'x')));
    }
    chooseSource(library);
    button("findButton")->click();

    // Whatever order the file system lists them in, each folder's books come together.
    const QStringList found = tableColumn(0);
    QCOMPARE(found.size(), 9);
    // The table is checked in blocks of three, each sharing its first folder. A walk level by
    // level would list A/sub/two.epub after B's and C's top books, splitting A's block.
    for (int start = 0; start < 9; start += 3) {
        const QString folder = found.at(start).section(QLatin1Char('/'), 0, 0);
        for (int i = start; i < start + 3; ++i)
            QCOMPARE(found.at(i).section(QLatin1Char('/'), 0, 0), folder);
    }
}

void TestMainWindow::sizesRoundUpToKibibytes()
{
    const QString library = dir->filePath(QStringLiteral("library"));
    // Each pair is a file size and the text expected for it; sizes round up to whole KiB, so 1025
    // bytes give "2 KB" and 1048577 bytes, one past 1024 × 1024, give "1025 KB".
    const QList<QPair<qint64, QString>> cases{
        {0, "0 KB"}, {1, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {1048577, "1025 KB"}};
    for (const auto &sizeCase : cases)
        QVERIFY(TestFiles::write(library + QStringLiteral("/%1.epub").arg(sizeCase.first),
                                 QByteArray(sizeCase.first, 'x')));
    chooseSource(library);
    button("findButton")->click();

    QCOMPARE(table()->rowCount(), cases.size());
    for (int row = 0; row < table()->rowCount(); ++row) {
        // Each file is named by its size, so the row is matched to its case through the name
        // before the dot, whatever order the table uses.
        const qint64 size = table()->item(row, 0)->text().section(QLatin1Char('.'), 0, 0).toLongLong();
        QTableWidgetItem *sizeItem = table()->item(row, 1);
        for (const auto &sizeCase : cases) {
            if (sizeCase.first == size)
                QCOMPARE(sizeItem->text(), sizeCase.second);
        }
        // Sizes are right-aligned, and neither cell of a row can be edited.
        QCOMPARE(sizeItem->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
        QVERIFY(!(sizeItem->flags() & Qt::ItemIsEditable));
        QVERIFY(!(table()->item(row, 0)->flags() & Qt::ItemIsEditable));
    }
}

void TestMainWindow::pathRules_data()
{
    // The script that builds a database in the reader's shape.
    const QByteArray reader(".read device-current.sql\n");
    QTest::addColumn<bool>("withBooks");
    // The database is chosen when either is given: made by the shell from the script, or
    // written with the bytes; with neither it is chosen but missing.
    QTest::addColumn<bool>("withDatabase");
    QTest::addColumn<QByteArray>("databaseScript");
    QTest::addColumn<QByteArray>("databaseBytes");
    QTest::addColumn<bool>("withDestination");
    QTest::addColumn<bool>("changeSource");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("status");
    // With books, a database and a destination, the status shows only the count and the preview
    // opens.
    QTest::newRow("books, database and destination")
        << true << true << reader << QByteArray() << true << false << true << "2 file(s) found";
    QTest::newRow("no database") << true << false << QByteArray() << QByteArray() << true << false << false
                                 << "2 file(s) found\nChoose the reader's database file.";
    QTest::newRow("no destination") << true << true << reader << QByteArray() << false << false << false
                                    << "2 file(s) found\nChoose the destination folder on the reader.";
    QTest::newRow("neither") << true << false << QByteArray() << QByteArray() << false << false << false
                             << "2 file(s) found\nChoose the reader's database file. Choose the destination "
                                "folder on the reader.";
    // Even with both paths chosen, an empty search leaves the preview disabled.
    QTest::newRow("no books") << false << true << reader << QByteArray() << true << false << false
                              << "0 file(s) found";
    // Changing the source after Find drops the list, so the preview needs a new search.
    QTest::newRow("source changed after the search")
        << true << true << reader << QByteArray() << true << true << false
        << "The source folder changed: press Find to list its books.";
    // A database the transfer would fail on is named at once; the preview still opens,
    // since its edits need no reader.
    QTest::newRow("database missing") << true << true << QByteArray() << QByteArray() << true << false << true
                                      << "2 file(s) found\nThe database file does not exist.";
    // 2048 bytes that are not a database; the message carries SQLite's own wording after the
    // colon.
    QTest::newRow("database not SQLite")
        << true << true << QByteArray() << QByteArray(2048, 'x') << true << false << true
        << "2 file(s) found\nThe database file cannot be read: file is not a database.";
    // A real SQLite file whose tables lack ShelfContent is named as not the reader's database.
    QTest::newRow("database without ShelfContent")
        << true << true << QByteArray("CREATE TABLE Shelf (Name TEXT);\n") << QByteArray() << true << false
        << true << "2 file(s) found\nThe file is not a reader's database: it has no ShelfContent table.";
}

// The paths are given after the search, as a user often does: the rule is evaluated again.
void TestMainWindow::pathRules()
{
    QFETCH(bool, withBooks);
    QFETCH(bool, withDatabase);
    QFETCH(QByteArray, databaseScript);
    QFETCH(QByteArray, databaseBytes);
    QFETCH(bool, withDestination);
    QFETCH(bool, changeSource);
    QFETCH(bool, enabled);
    QFETCH(QString, status);
    const QString library = dir->filePath(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(library));
    if (withBooks) {
        QVERIFY(writeBooks(library, {"a.epub", "b.epub"}));
    }
    const QString databasePath = dir->filePath(QStringLiteral("KoboReader.sqlite"));
    // The script makes a real database; raw bytes make a file that is not one. A row with neither
    // still chooses a path that does not exist.
    if (!databaseScript.isEmpty())
        QVERIFY(SqliteShell::run(databasePath, databaseScript));
    if (!databaseBytes.isEmpty())
        QVERIFY(TestFiles::write(databasePath, databaseBytes));
    chooseSource(library);
    button("findButton")->click();
    // Paths come after Find, so the rule for the preview button must be applied again when a path
    // changes.
    if (withDatabase)
        paste("dbFileEdit", databasePath);
    if (withDestination)
        type("destDirEdit", dir->path());
    // The new source, a folder that does not exist, is typed after the search, which makes the
    // earlier list out of date.
    if (changeSource)
        type("srcDirEdit", dir->filePath(QStringLiteral("other")));

    QCOMPARE(button("previewButton")->isEnabled(), enabled);
    QCOMPARE(this->status(), status);
    // Rows remain only when there were books and the source has not changed since the search.
    QCOMPARE(table()->rowCount(), withBooks && !changeSource ? 2 : 0);
    // Looking at a database never makes one.
    QCOMPARE(QFileInfo::exists(databasePath), !databaseScript.isEmpty() || !databaseBytes.isEmpty());
}

void TestMainWindow::secondSearchReplacesFirst()
{
    const QString first = dir->filePath(QStringLiteral("first"));
    const QString second = dir->filePath(QStringLiteral("second"));
    QVERIFY(writeBooks(first, {"a.epub", "b.epub"}));
    QVERIFY(TestFiles::write(second + QStringLiteral("/c.epub"), QByteArray(10, 'x')));
    // Cleared so that the last Info line is this search's count, logged with two spaces after the
    // number and one at the end.
    capture->clear();
    searchWithReader(first);
    QCOMPARE(table()->rowCount(), 2);
    QVERIFY(button("previewButton")->isEnabled());
    QCOMPARE(capture->messages(Logging::Info).last(), QStringLiteral("2  file(s) found "));

    chooseSource(second);
    button("findButton")->click();
    // The second search replaces the table's rows; it does not add to them.
    QCOMPARE(tableColumn(0), QStringList{QStringLiteral("c.epub")});
    QCOMPARE(status(), QStringLiteral("1 file(s) found"));

    const QString empty = dir->filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(empty));
    chooseSource(empty);
    button("findButton")->click();
    QCOMPARE(table()->rowCount(), 0);
    QCOMPARE(status(), QStringLiteral("0 file(s) found"));
    // An empty result disables the preview even though a database and destination are chosen.
    QVERIFY(!button("previewButton")->isEnabled());
}

void TestMainWindow::findWithoutSourceSearchesNothing()
{
    // Books in the working directory must not be picked up.
    QVERIFY(TestFiles::write(dir->filePath(QStringLiteral("here.epub")), QByteArray(10, 'x')));
    // The working folder holds a book, so an empty source must not fall back to the working
    // folder.
    QVERIFY(QDir::setCurrent(dir->path()));
    chooseDatabase(readerDatabase());
    chooseDestination(dir->path());
    button("findButton")->click();
    QCOMPARE(table()->rowCount(), 0);
    // With no source the search lists nothing, though the database and destination are set.
    QCOMPARE(status(), QStringLiteral("0 file(s) found"));
    QVERIFY(!button("previewButton")->isEnabled());
}

void TestMainWindow::cancelWhileSearching()
{
    const QString library = dir->filePath(QStringLiteral("library"));
    QVERIFY(writeBooks(library, {"a.epub", "one/b.epub", "two/c.epub"}));
    searchWithReader(library);
    // A first search succeeds, so the checks below show what cancelling takes away.
    QVERIFY(button("previewButton")->isEnabled());

    capture->clear();
    // The search is cancelled when the progress label first shows text beginning "Searching book
    // number".
    ModalDriver::cancelProgressAt(window.get(), QStringLiteral("Searching book number"));
    button("findButton")->click();
    // Cancelling drops the earlier list too: no rows, a zero count and a disabled preview.
    QCOMPARE(table()->rowCount(), 0);
    QCOMPARE(status(), QStringLiteral("0 file(s) found"));
    QVERIFY(!button("previewButton")->isEnabled());
    // The cancelled search is logged as finding nothing.
    QCOMPARE(capture->messages(Logging::Info).last(), QStringLiteral("file(s) not found  "));
}

void TestMainWindow::cancelWhilePreparing()
{
    const QString library = dir->filePath(QStringLiteral("library"));
    QVERIFY(writeBooks(library, {"a.epub", "b.epub"}));
    searchWithReader(library);
    QCOMPARE(status(), QStringLiteral("2 file(s) found"));

    // A third book makes the new search's result differ from the first.
    QVERIFY(TestFiles::write(library + QStringLiteral("/c.epub"), QByteArray(10, 'x')));
    capture->clear();
    // The first book of the preparation is number 0.
    ModalDriver::cancelProgressAt(window.get(), QStringLiteral("Prepare book number 0 ..."));
    // This time the search finishes and the preparation of its books is cancelled at the first
    // book.
    button("findButton")->click();
    // The table is emptied even though the status and button below still speak of two books.
    QCOMPARE(table()->rowCount(), 0);
    // The status line and the button still tell of the previous search.
    QCOMPARE(status(), QStringLiteral("2 file(s) found"));
    QVERIFY(button("previewButton")->isEnabled());
    // Only the start of the search was logged; neither a count nor a failure follows a cancelled
    // preparation.
    QCOMPARE(capture->messages(Logging::Info), QStringList{QStringLiteral("Searching started -  ")});

    // Until a path changes: then the list is known to be empty.
    type("destDirEdit", library);
    // Any path change settles it: here the destination is typed, and the status asks for Find
    // again.
    QCOMPARE(status(), QStringLiteral("Press Find to list the books of the source folder."));
    QVERIFY(!button("previewButton")->isEnabled());
}

void TestMainWindow::linkCyclesEnd()
{
    const QString library = dir->filePath(QStringLiteral("library"));
    QVERIFY(TestFiles::write(library + QStringLiteral("/Author/book.epub"), QByteArray(10, 'x')));
    QVERIFY(TestFiles::write(dir->filePath(QStringLiteral("elsewhere/linked.epub")), QByteArray(10, 'x')));
    // One link leads back up to the library, making a cycle; the other leads to a folder outside
    // it.
    QVERIFY(QFile::link(library, library + QStringLiteral("/Author/back to the top")));
    QVERIFY(QFile::link(dir->filePath(QStringLiteral("elsewhere")), library + QStringLiteral("/Elsewhere")));
    chooseSource(library);
    button("findButton")->click();

    QStringList found = tableColumn(0);
    found.sort();
    // The outside book is listed once, under the link's name, and the cycle adds no repeat of
    // Author/book.epub.
    QCOMPARE(found, QStringList({"Author/book.epub", "Elsewhere/linked.epub"}));
}

void TestMainWindow::veryDeepTree()
{
    QString path = dir->filePath(QStringLiteral("library"));
    const QString library = path;
    // The book lies 1000 folders down, more than 2000 characters of path below the library.
    for (int level = 0; level < 1000; ++level)
        path += QStringLiteral("/d");
    QVERIFY(TestFiles::write(path + QStringLiteral("/deep.epub"), QByteArray(10, 'x')));
    chooseSource(library);
    button("findButton")->click();
    QCOMPARE(table()->rowCount(), 1);
    // The book is listed once, with the full path below the library.
    QVERIFY(table()->item(0, 0)->text().endsWith(QStringLiteral("/d/deep.epub")));
}

void TestMainWindow::activatingACellOpensTheBook()
{
    const QString library = dir->filePath(QStringLiteral("library"));
    QVERIFY(TestFiles::write(library + QStringLiteral("/Author/book.epub"), QByteArray(10, 'x')));
    chooseSource(library);
    button("findButton")->click();

    OpenedUrls opened;
    // File URLs go to opened from here on, not to a program on the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    // Activating either cell of the row opens the same book.
    const QRect cell = table()->visualRect(table()->model()->index(0, 1));
    // A click then a double-click on the size cell: the click alone must open nothing, and the
    // double-click opens the row's book once.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    // The handler is removed before opened goes out of scope, so QDesktopServices keeps no pointer
    // to it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Exactly one URL: the book's full local path, not its path relative to the library.
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(library + QStringLiteral("/Author/book.epub"))});
}

// QTEST_MAIN builds the application object the window needs and runs every private slot as a test,
// with init and cleanup around each.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
