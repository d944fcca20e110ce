/*
 * Writes a sample library of EPUB books and a pretend reader's database under one folder.
 * createBooks writes each book in the table with EpubBuilder, then one truncated archive.
 * createReaderDatabase makes the reader's folders and has the sqlite3 shell build the database
 * from a schema script. create() runs them in that order and stops at the first failure, so the
 * database is made only when every book was written.
 */
#include "samplelibrary.h"

#include "epubbuilder.h"
#include "sqliteshell.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct SampleBook
{
    const char *path;
    const char *title;
    const char *creator;
};

// The books include a lowercase spelling of one author, a nested series folder, non-Latin scripts
// and a book with no creator, whose package document then has no creator element.
const SampleBook sampleBooks[] = {
    {"Jane Austen/Pride and Prejudice.epub", "Pride and Prejudice", "Jane Austen"},
    {"Jane Austen/Emma.epub", "Emma", "Jane Austen"},
    {"Jane Austen/Persuasion.epub", "Persuasion", "jane austen"},
    {"Flann O'Brien/The Third Policeman.epub", "The Third Policeman", "Flann O'Brien"},
    {"Émile Zola/Les Rougon-Macquart/Germinal.epub", "Germinal", "Émile Zola"},
    {"Émile Zola/Les Rougon-Macquart/L'Assommoir.epub", "L'Assommoir", "Émile Zola"},
    {"Фёдор Достоевский/Преступление и наказание.epub", "Преступление и наказание", "Фёдор Достоевский"},
    {"夏目漱石/吾輩は猫である.epub", "吾輩は猫である", "夏目漱石"},
    {"Anonymous/Beowulf.epub", "Beowulf", nullptr},
};

} // namespace

SampleLibrary::SampleLibrary(const QString &folder)
    : folder(folder)
{
}

QString SampleLibrary::libraryPath() const
{
    return folder + QStringLiteral("/Library");
}

QString SampleLibrary::readerDatabasePath() const
{
    return folder + QStringLiteral("/Reader/.kobo/KoboReader.sqlite");
}

QString SampleLibrary::destinationPath() const
{
    return folder + QStringLiteral("/Reader/Books");
}

bool SampleLibrary::create() const
{
    return createBooks() && createReaderDatabase();
}

bool SampleLibrary::createBooks() const
{
    for (const SampleBook &book : sampleBooks) {
        const QString creator = book.creator ? QString::fromUtf8(book.creator) : QString();
        // The first book that cannot be written stops the loop with false.
        if (!EpubBuilder::writeBook(libraryPath() + QLatin1Char('/') + QString::fromUtf8(book.path),
                                    QString::fromUtf8(book.title), creator))
            return false;
    }
    // A download that broke off: the preview lists it among the books it cannot read.
    const QByteArray whole = EpubBuilder()
                                 .addMinimalBook(QStringLiteral("OEBPS/content.opf"),
                                                 EpubBuilder::packageDocument(QStringLiteral("Broken"),
                                                                              QStringLiteral("Nobody")))
                                 .archive();
    // Keeping the first third cuts off the central directory and end record, which archive()
    // writes last.
    return TestFiles::write(libraryPath() + QStringLiteral("/Unsorted/Half a download.epub"),
                            whole.left(whole.size() / 3));
}

bool SampleLibrary::createReaderDatabase() const
{
    // Never written over: the folder might be a real reader's.
    if (QFileInfo::exists(readerDatabasePath()) || !QDir().mkpath(QFileInfo(readerDatabasePath()).path())
        || !QDir().mkpath(destinationPath()))
        return false;
    // The shell runs in the schema folder, so the relative script name resolves there.
    return SqliteShell::run(readerDatabasePath(), ".read device-current.sql\n");
}
