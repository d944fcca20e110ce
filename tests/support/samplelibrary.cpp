#include "samplelibrary.h"

#include "epubbuilder.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

struct SampleBook
{
    const char *path;
    const char *title;
    const char *creator;
};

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

// The statements of a schema script, with the scripts it reads (".read name") in place.
QStringList statements(const QString &script)
{
    QFile file(QStringLiteral(":/readerschemas/") + script);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList result;
    QString pending;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("--")))
            continue;
        if (line.startsWith(QLatin1String(".read "))) {
            result += statements(line.mid(6).trimmed());
            continue;
        }
        pending += line + QLatin1Char('\n');
        if (line.trimmed().endsWith(QLatin1Char(';'))) {
            result.append(pending);
            pending.clear();
        }
    }
    return result;
}

bool runScript(const QString &dbPath, const QString &script)
{
    const QString connection = QStringLiteral("sample-reader");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(dbPath);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : statements(script)) {
            if (ok && !query.exec(statement)) {
                qWarning("Sample reader: %s", qPrintable(query.lastError().text()));
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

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
    QFile broken(libraryPath() + QStringLiteral("/Unsorted/Half a download.epub"));
    return QDir().mkpath(QFileInfo(broken).path()) && broken.open(QIODevice::WriteOnly)
        && broken.write(whole.left(whole.size() / 3)) == whole.size() / 3;
}

bool SampleLibrary::createReaderDatabase() const
{
    // Never written over: the folder might be a real reader's.
    if (QFileInfo::exists(readerDatabasePath()) || !QDir().mkpath(QFileInfo(readerDatabasePath()).path())
        || !QDir().mkpath(destinationPath()))
        return false;
    return runScript(readerDatabasePath(), QStringLiteral("device-current.sql"));
}
