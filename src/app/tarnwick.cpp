#include "app/tarnwick.h"

#include "log/log.h"
#include "preview/filetable.h"
#include "preview/processlib.h"
#include "preview/progressdialog.h"
#include "preview/progresspacer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include <vector>

namespace {

const char *sourceKey = "paths/source";
const char *databaseKey = "paths/database";
const char *destinationKey = "paths/destination";
const char *lastFolderKey = "paths/lastFolder";
const char *sizeKey = "window/size";

QLineEdit *lineEdit(const QString &text, const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *pushButton = new QPushButton(text, parent);
    pushButton->setObjectName(QLatin1String(name));
    return pushButton;
}

} // namespace

Tarnwick::Tarnwick(QWidget *parent)
    : QWidget(parent)
{
    srcBrowseButton = button(tr("&Browse..."), "srcBrowseButton", this);
    dbBrowseButton = button(tr("B&rowse..."), "dbBrowseButton", this);
    destBrowseButton = button(tr("Bro&wse..."), "destBrowseButton", this);
    findButton = button(tr("&Find"), "findButton", this);
    previewButton = button(tr("&Libs Preview"), "previewButton", this);
    detectReaderButton = button(tr("&Detect reader"), "detectReaderButton", this);
    connect(srcBrowseButton, &QPushButton::clicked, this, &Tarnwick::browse);
    connect(dbBrowseButton, &QPushButton::clicked, this, &Tarnwick::SqliteDbFilebrowse);
    connect(destBrowseButton, &QPushButton::clicked, this, &Tarnwick::DestDirbrowse);
    connect(findButton, &QPushButton::clicked, this, &Tarnwick::find);
    connect(previewButton, &QPushButton::clicked, this, &Tarnwick::ProcessLibs);
    connect(detectReaderButton, &QPushButton::clicked, this, &Tarnwick::detectReader);
    previewButton->setEnabled(false);

    extEdit = lineEdit(QStringLiteral("*.epub;"), "extEdit", this);
    extEdit->setReadOnly(true);
    dbFileEdit = lineEdit(QString(), "dbFileEdit", this);
    srcDirEdit = lineEdit(QString(), "srcDirEdit", this);
    destDirEdit = lineEdit(QString(), "destDirEdit", this);

    extLabel = new QLabel(tr("Ext type:"), this);
    dbFileLabel = new QLabel(tr("Sqlite DbFile:"), this);
    srcDirLabel = new QLabel(tr("Src Lib directory:"), this);
    destDirLabel = new QLabel(tr("Dest Lib directory(on Kobo):"), this);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setWordWrap(true);

    createBookTable();
    layOut();
    followPathEdits();
    restoreSettings();

    TLOG_INFO() << "Main window was created";
    // Once the window shows, so that looking at the volumes never delays it.
    QTimer::singleShot(0, this, &Tarnwick::detectReaderAtStart);
}

Tarnwick::~Tarnwick()
{
    QSettings settings;
    settings.setValue(QLatin1String(sourceKey), srcDirPath);
    settings.setValue(QLatin1String(databaseKey), dbFilePath);
    settings.setValue(QLatin1String(destinationKey), destDirPath);
    settings.setValue(QLatin1String(lastFolderKey), lastFolder);
    settings.setValue(QLatin1String(sizeKey), isMaximized() ? normalGeometry().size() : size());
}

void Tarnwick::createBookTable()
{
    bookTable = FileTable::create(this);
    bookTable->setObjectName(QStringLiteral("bookTable"));
    connect(bookTable, &QTableWidget::cellActivated, this, &Tarnwick::openFileOfItem);
}

// The program uses what the fields show, whether typed, pasted or chosen.
void Tarnwick::followPathEdits()
{
    followPathEdit(srcDirEdit, &srcDirPath, "Set Src Lib Directory - ");
    followPathEdit(dbFileEdit, &dbFilePath, "Set SqLiteDb file - ");
    followPathEdit(destDirEdit, &destDirPath, "Set Dest Lib Directory - ");
}

void Tarnwick::followPathEdit(QLineEdit *edit, QString *path, const char *logText)
{
    connect(edit, &QLineEdit::textChanged, this, [this, edit, path](const QString &text) {
        *path = text;
        if (edit == srcDirEdit)
            sourceChanged();
        updateStatus();
    });
    // A typed path is logged once the user is done with it, as a chosen one is.
    connect(edit, &QLineEdit::editingFinished, this, [edit, logText]() {
        if (!edit->isModified())
            return;
        edit->setModified(false);
        TLOG_INFO() << logText << edit->text();
    });
}

void Tarnwick::layOut()
{
    auto *buttonsLayout = new QGridLayout;
    buttonsLayout->addWidget(statusLabel, 0, 0, 1, 3);
    buttonsLayout->addWidget(detectReaderButton, 0, 3);
    buttonsLayout->addWidget(findButton, 0, 4);
    buttonsLayout->addWidget(previewButton, 0, 5);

    auto *mainLayout = new QGridLayout(this);
    mainLayout->setSizeConstraint(QLayout::SetNoConstraint);
    mainLayout->addWidget(extLabel, 0, 0);
    mainLayout->addWidget(extEdit, 0, 1, 1, 2);
    mainLayout->addWidget(dbFileLabel, 1, 0);
    mainLayout->addWidget(dbFileEdit, 1, 1);
    mainLayout->addWidget(dbBrowseButton, 1, 2);
    mainLayout->addWidget(srcDirLabel, 2, 0);
    mainLayout->addWidget(srcDirEdit, 2, 1);
    mainLayout->addWidget(srcBrowseButton, 2, 2);
    mainLayout->addWidget(destDirLabel, 3, 0);
    mainLayout->addWidget(destDirEdit, 3, 1);
    mainLayout->addWidget(destBrowseButton, 3, 2);
    mainLayout->addWidget(bookTable, 4, 0, 1, 3);
    mainLayout->addLayout(buttonsLayout, 5, 0, 1, 3);

    setWindowTitle(tr("Tarnwick") + QStringLiteral("         ")
                   + tr("----> author : the Tarnwick developers ----> email : developers@tarnwick.org"));
}

void Tarnwick::restoreSettings()
{
    QSettings settings;
    lastFolder = settings.value(QLatin1String(lastFolderKey)).toString();
    dbFileEdit->setText(settings.value(QLatin1String(databaseKey)).toString());
    srcDirEdit->setText(settings.value(QLatin1String(sourceKey)).toString());
    destDirEdit->setText(settings.value(QLatin1String(destinationKey)).toString());
    fitToScreen(settings.value(QLatin1String(sizeKey), sizeHint()).toSize());
}

// A window wider than the screen would hide its buttons: the usual minimum width
// gives way to a small screen, and a size remembered from a larger one shrinks.
// The frame counts too, where the platform knows it before the window is shown.
void Tarnwick::fitToScreen(const QSize &wanted)
{
    create();
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize available = screen()->availableGeometry().size() - frame;
    setMinimumWidth(qMin(900, available.width()));
    resize(wanted.expandedTo(minimumSize()).boundedTo(available));
}

void Tarnwick::browse()
{
    chooseFolder(tr("Libs Path"), srcDirEdit, "Set Src Lib Directory - ");
}

void Tarnwick::DestDirbrowse()
{
    chooseFolder(tr("Dest Libs Path"), destDirEdit, "Set Dest Lib Directory - ");
}

// A cancelled dialog changes nothing.
void Tarnwick::chooseFolder(const QString &caption, QLineEdit *edit, const char *logText)
{
    const QString chosen = QFileDialog::getExistingDirectory(this, caption, startFolder(edit->text()),
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    lastFolder = chosen;
    edit->setText(chosen);
    TLOG_INFO() << logText << chosen;
}

// A path the program fills in is logged as one the user chose. True if it changed.
bool Tarnwick::setPath(QLineEdit *edit, const QString &path, const char *logText)
{
    if (edit->text() == path)
        return false;
    edit->setText(path);
    TLOG_INFO() << logText << path;
    return true;
}

// The folder a dialog opens in: the one the field names, else the one used last,
// else the working folder.
QString Tarnwick::startFolder(const QString &folder) const
{
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir())
        return lastFolder;
    return QDir::currentPath();
}

void Tarnwick::SqliteDbFilebrowse()
{
    const QString folder = dbFilePath.isEmpty() ? QString() : QFileInfo(dbFilePath).absolutePath();
    QFileDialog dialog(nullptr, QString(), startFolder(folder), QString());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(tr("SqliteDB (*.sqlite)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, false);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return;
    lastFolder = QFileInfo(files.first()).absolutePath();
    dbFileEdit->setText(files.first());
    TLOG_INFO() << "Set SqLiteDb file - " << dbFilePath;
}

void Tarnwick::detectReaderAtStart()
{
    const QList<ReaderCheck::Reader> readers = ReaderCheck::findReaders();
    if (readers.size() == 1)
        useReader(readers.first(), false);
    else if (readers.size() > 1 && !QFileInfo(dbFilePath).isFile())
        updateStatus(tr("%1 readers are connected: press Detect reader to choose one.").arg(readers.size()));
}

void Tarnwick::detectReader()
{
    const QList<ReaderCheck::Reader> readers = ReaderCheck::findReaders();
    if (readers.isEmpty()) {
        updateStatus(
            tr("No reader found: connect it and press Detect reader again, or choose its database file."));
        return;
    }
    if (const ReaderCheck::Reader *reader = pickReader(readers))
        useReader(*reader, true);
}

const ReaderCheck::Reader *Tarnwick::pickReader(const QList<ReaderCheck::Reader> &readers)
{
    if (readers.size() == 1)
        return &readers.first();
    QStringList names;
    for (const ReaderCheck::Reader &reader : readers)
        names.append(tr("%1 (%2)").arg(reader.name, QDir::toNativeSeparators(reader.storagePath)));
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("readerChoiceDialog"));
    dialog.setWindowTitle(tr("Detect reader"));
    dialog.setLabelText(tr("Several readers are connected. Which one should the books go to?"));
    dialog.setComboBoxItems(names);
    dialog.setComboBoxEditable(false);
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    const int chosen = names.indexOf(dialog.textValue());
    return chosen < 0 ? nullptr : &readers.at(chosen);
}

// The database and the destination of the reader, where the user has not chosen them
// already; when the user asked, the database is this reader's in any case.
void Tarnwick::useReader(const ReaderCheck::Reader &reader, bool asked)
{
    TLOG_INFO() << "Reader found - " << reader.storagePath;
    bool filled = false;
    if (asked || !QFileInfo(dbFilePath).isFile())
        filled = setPath(dbFileEdit, reader.databasePath, "Set SqLiteDb file - ");
    const QString destination = QDir(reader.storagePath).relativeFilePath(destDirPath);
    const bool onReader = !destDirPath.isEmpty() && !destination.startsWith(QLatin1String(".."))
        && !QDir::isAbsolutePath(destination);
    if (!QFileInfo(destDirPath).isDir() || (asked && !onReader))
        filled = setPath(destDirEdit, reader.storagePath, "Set Dest Lib Directory - ") || filled;
    if (asked || filled)
        updateStatus(tr("Reader found: %1").arg(QDir::toNativeSeparators(reader.storagePath)));
}

// Books found below one folder must never be read against another: a preview would
// list them all as failed and a transfer would copy nothing.
void Tarnwick::sourceChanged()
{
    if (foundBooks.isEmpty() && searchResult.isEmpty())
        return;
    clearResults();
    searchResult.clear();
    searchOutdated = true;
}

// The preview needs found books, the database file and the destination folder; the
// status line tells what is still missing.
void Tarnwick::updateStatus(const QString &notice)
{
    QStringList lines;
    if (!notice.isEmpty())
        lines.append(notice);
    if (!searchResult.isEmpty())
        lines.append(searchResult);
    const QStringList missing = missingForPreview();
    if (!missing.isEmpty())
        lines.append(missing.join(QLatin1Char(' ')));
    statusLabel->setText(lines.join(QLatin1Char('\n')));
    previewButton->setEnabled(!foundBooks.isEmpty() && !dbFilePath.isEmpty() && !destDirPath.isEmpty());
}

QStringList Tarnwick::missingForPreview() const
{
    QStringList missing;
    if (foundBooks.isEmpty() && searchResult.isEmpty()) {
        if (searchOutdated)
            missing.append(tr("The source folder changed: press Find to list its books."));
        else if (srcDirPath.isEmpty())
            missing.append(tr("Choose the source folder, then press Find."));
        else
            missing.append(tr("Press Find to list the books of the source folder."));
    }
    QString databaseProblem;
    if (dbFilePath.isEmpty())
        missing.append(tr("Choose the reader's database file."));
    else if (ReaderCheck::checkDatabase(dbFilePath, &databaseProblem) != ReaderCheck::DatabaseUsable)
        missing.append(databaseProblem);
    if (destDirPath.isEmpty())
        missing.append(tr("Choose the destination folder on the reader."));
    return missing;
}

void Tarnwick::find()
{
    // The progress dialog is window-modal, but a click queued before it appeared
    // must still not start a second search under the running one.
    if (searching)
        return;
    searching = true;
    clearResults();
    const QString extensions = extEdit->text();
    const QString path = srcDirEdit->text();
    TLOG_INFO() << "Searching started - ";
    searchAndShow(path, extensions);
    searching = false;
}

void Tarnwick::clearResults()
{
    bookTable->setRowCount(0);
    foundBooks.clear();
    leftOutBooks.clear();
}

void Tarnwick::searchAndShow(QString path, QString extensions)
{
    ProgressDialog progress(this, tr("Find books"), Qt::WindowModal);
    progress.show();

    const QStringList nameFilters = extensions.split(QRegularExpression(QStringLiteral("[;]")));
    // Without a chosen folder there is nothing to search; an empty path would
    // otherwise mean the working directory.
    if (!path.isEmpty())
        searchDirectory(&progress, path, nameFilters);

    progress.setWindowTitle(tr("Preparation of books to show"));
    if (!showBooks(&progress)) {
        // The status line still tells of the previous search until a path changes.
        searchResult.clear();
        return;
    }

    searchResult = tr("%1 file(s) found").arg(foundBooks.size());
    searchOutdated = false;
    updateStatus();

    const bool previewAllowed = previewButton->isEnabled();
    if (previewAllowed)
        TLOG_INFO() << bookTable->rowCount() << " file(s) found";
    else
        TLOG_INFO() << "file(s) not found ";
}

bool Tarnwick::showBooks(QProgressDialog *progress)
{
    bookTable->setRowCount(foundBooks.size());
    bookTable->setColumnCount(2);
    ProgressPacer pacer;
    for (int i = 0; i < foundBooks.size(); ++i) {
        if (pacer.due()) {
            progress->setLabelText(tr("Prepare book number %1 ...").arg(i));
            QCoreApplication::processEvents();
        }
        if (progress->wasCanceled()) {
            clearResults();
            return false;
        }
        const qint64 size = QFileInfo(srcDirPath + QLatin1Char('/') + foundBooks.at(i)).size();
        FileTable::setRow(bookTable, i, foundBooks.at(i), size);
    }
    return true;
}

namespace {

// One folder being searched: its listing, how far it has been walked, its path below the
// source folder (empty or ending in "/") and its real path.
struct Listing
{
    QFileInfoList entries;
    int next;
    QString relative;
    QString real;
};

Listing list(const QString &path, const QStringList &nameFilters, const QString &relative,
             const QString &real)
{
    const QDir::Filters filters = QDir::AllDirs | QDir::Files;
    return {QDir(path).entryInfoList(nameFilters, filters, QDir::NoSort), 0, relative, real};
}

} // namespace

void Tarnwick::searchDirectory(QProgressDialog *progress, const QString &path, QStringList nameFilters)
{
    // Depth first with a stack of listings instead of recursion, so that a very deep
    // tree cannot exhaust the call stack. Folders are remembered by their real path,
    // so a folder reached again through a symbolic link is not searched twice and
    // link cycles end.
    QSet<QString> searched;
    std::vector<Listing> pending;
    const QString root = QFileInfo(path).canonicalFilePath();
    searched.insert(root);
    pending.push_back(list(path, nameFilters, QString(), root));
    ProgressPacer pacer;

    while (!pending.empty()) {
        Listing &folder = pending.back();
        if (folder.next == folder.entries.size()) {
            pending.pop_back();
            continue;
        }
        const QFileInfo entry = folder.entries.at(folder.next++);
        if (!entry.isDir()) {
            foundBooks.append(folder.relative + entry.fileName());
            continue;
        }
        if (entry.fileName() == QLatin1String(".") || entry.fileName() == QLatin1String(".."))
            continue;
        if (pacer.due()) {
            progress->setLabelText(tr("Searching book number %1 ...").arg(foundBooks.size()));
            QCoreApplication::processEvents();
        }
        if (progress->wasCanceled()) {
            clearResults();
            return;
        }
        // Only a link can lead somewhere else than its name says.
        const QString real = entry.isSymLink() || entry.isJunction()
            ? entry.canonicalFilePath()
            : folder.real + QLatin1Char('/') + entry.fileName();
        if (real.isEmpty() || searched.contains(real))
            continue;
        searched.insert(real);
        const QString relative = folder.relative + entry.fileName() + QLatin1Char('/');
        pending.push_back(list(entry.filePath(), nameFilters, relative, real));
    }
}

void Tarnwick::openFileOfItem(int row, int)
{
    const QTableWidgetItem *item = bookTable->item(row, 0);
    if (!item)
        return;
    const QString path = QDir(srcDirPath).absoluteFilePath(item->text());
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void Tarnwick::ProcessLibs()
{
    ProcessLib preview(srcDirPath, destDirPath, dbFilePath, foundBooks, leftOutBooks, nullptr);
    if (preview.isBuilt())
        preview.exec();
    leftOutBooks = preview.leftOutBooks();
}
