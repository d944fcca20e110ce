#include "book/book.h"

#include "book/archivereader.h"
#include "log/log.h"

#include <QXmlStreamReader>

#include <archive.h>

namespace {

const QString containerName = QStringLiteral("META-INF/container.xml");

// The first rootfile's full-path in META-INF/container.xml, or an empty string.
QString rootfilePath(const QByteArray &container)
{
    QXmlStreamReader reader(container);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("rootfile"))
            return reader.attributes().value(QLatin1String("full-path")).toString();
    }
    return QString();
}

// Reads the current entry's data whole, checking every read and refusing oversized documents.
int readDocument(ArchiveReader *reader, QByteArray *target)
{
    const int result = reader->readAll(target, Book::maxDocumentSize - target->size());
    if (result == ArchiveReader::TooLarge) {
        TLOG_ERROR() << "entry too large - " << reader->name();
        return Book::StatusArchiveError;
    }
    if (result != ARCHIVE_OK) {
        TLOG_ERROR() << "archive_read_data return error code - " << result;
        return Book::StatusArchiveError;
    }
    return Book::StatusOk;
}

int skipData(ArchiveReader *reader)
{
    const int result = reader->skip();
    if (result != ARCHIVE_OK) {
        TLOG_ERROR() << "archive_read_data_skip return error code - " << result;
        return Book::StatusArchiveError;
    }
    return Book::StatusOk;
}

} // namespace

Book::Book() = default;

int Book::Initialize(const QString &relativePath, const QString &rootPath)
{
    TLOG_INFO() << "Start Initialize epub - " << rootPath + QLatin1Char('/') + relativePath;
    this->relativePath = relativePath;
    this->rootPath = rootPath;
    contentOpf.clear();
    packagePath.clear();

    QByteArray container;
    bool found = false;
    status = readArchive(&container, &found);
    // Books made by other tools may name their package document otherwise; then the one
    // that container.xml names is taken, and a rewrite replaces that same entry.
    if (status == StatusOk && !found) {
        packagePath = rootfilePath(container);
        if (!packagePath.isEmpty())
            status = readArchive(nullptr, &found);
    }
    if (status == StatusOk && !found) {
        TLOG_ERROR() << "content.opf not found in epub archive ";
        status = StatusNotFound;
    }
    return status;
}

QString Book::filePath() const
{
    return rootPath + QLatin1Char('/') + relativePath;
}

bool Book::isPackageEntry(const QString &name) const
{
    if (packagePath.isEmpty())
        return name.contains(QLatin1String("content.opf"), Qt::CaseInsensitive);
    return name == packagePath;
}

// Walks the whole archive, collecting the package document (and container.xml when asked).
int Book::readArchive(QByteArray *container, bool *found)
{
    ArchiveReader reader;
    const int opened = reader.open(filePath());
    if (opened != ARCHIVE_OK) {
        TLOG_ERROR() << "archive_read_open_memory return error code - " << opened;
        return StatusArchiveError;
    }
    return readEntries(&reader, container, found);
}

int Book::readEntries(ArchiveReader *reader, QByteArray *container, bool *found)
{
    int next;
    while ((next = reader->nextHeader()) == ARCHIVE_OK && reader->hasName()) {
        const QString name = reader->name();
        int result;
        if (isPackageEntry(name)) {
            *found = true;
            result = readDocument(reader, &contentOpf);
        } else if (container && name == containerName) {
            container->clear();
            result = readDocument(reader, container);
        } else {
            result = skipData(reader);
        }
        if (result != StatusOk)
            return result;
    }
    if (next == ARCHIVE_EOF)
        return StatusOk;
    // A damaged header (or a name that cannot be read even as UTF-8) leaves the rest of the
    // archive unknown; the book is not taken as whole.
    TLOG_ERROR() << "archive_read_next_header return error code - " << reader->lastCode();
    return StatusArchiveError;
}

QString Book::Author()
{
    return GetTagData(QStringLiteral("creator"));
}

QString Book::Title()
{
    return GetTagData(QStringLiteral("title"));
}

QString Book::GetTagData(const QString &tagName)
{
    TLOG_INFO() << "call getting data -" << tagName;
    QXmlStreamReader reader(contentOpf);
    QString result;
    bool found = false;
    // The first element of that local name directly followed by text wins; the token after
    // a matching element that is not text is passed over unexamined.
    while (!reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == tagName) {
            reader.readNext();
            if (reader.atEnd())
                break;
            if (reader.isCharacters()) {
                result = reader.text().toString();
                found = true;
                break;
            }
        }
        reader.readNext();
    }
    TLOG_INFO() << " data -" << result;
    status = found ? StatusOk : StatusNotFound;
    return result;
}

QString Book::RelativePath() const
{
    return relativePath;
}

QString Book::RootPath() const
{
    return rootPath;
}

QByteArray Book::ContentOpf() const
{
    return contentOpf;
}

int Book::Status() const
{
    return status;
}
