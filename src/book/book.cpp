#include "book/book.h"

#include "book/archivereader.h"
#include "book/archivewriter.h"
#include "book/fileswap.h"
#include "log/log.h"

#include <QDomDocument>
#include <QFile>
#include <QXmlStreamReader>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace {

const QString containerName = QStringLiteral("META-INF/container.xml");
const qint64 copyBlockSize = 64 * 1024;

using EntryHandle = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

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

QString tagName(int tagKind)
{
    switch (tagKind) {
    case Book::TagCreator:
        return QStringLiteral("dc:creator");
    case Book::TagTitle:
        return QStringLiteral("dc:title");
    default:
        return QString();
    }
}

// Gives the element exactly newValue as its text. Text in the first child is replaced as
// it is; an empty element, or one starting with a comment or another element, would
// otherwise keep its old value while the change reports success.
void setElementText(QDomElement element, const QString &newValue)
{
    QDomNode first = element.firstChild();
    if (first.isText()) {
        first.setNodeValue(newValue);
        return;
    }
    while (element.hasChildNodes())
        element.removeChild(element.firstChild());
    element.appendChild(element.ownerDocument().createTextNode(newValue));
}

int writeData(ArchiveWriter *writer, const char *data, qint64 size)
{
    if (writer->write(data, size) != size) {
        TLOG_ERROR() << "fileContent.size() != archive_write_data - " << size;
        return Book::StatusWriteError;
    }
    return Book::StatusOk;
}

// Streams the current entry's data through one fixed buffer, so memory stays bounded
// whatever the entry holds; *size counts what was actually read.
int copyData(ArchiveReader *reader, ArchiveWriter *writer, qint64 *size)
{
    char buffer[copyBlockSize];
    for (;;) {
        const qint64 count = reader->read(buffer, copyBlockSize);
        if (count < 0) {
            TLOG_ERROR() << "archive_read_data return error code - " << count;
            return Book::StatusArchiveError;
        }
        if (count == 0)
            return Book::StatusOk;
        const int written = writeData(writer, buffer, count);
        if (written != Book::StatusOk)
            return written;
        *size += count;
    }
}

// Reads the entry's data to its end, counting it: the checksum is checked at the end.
bool dataHasSize(ArchiveReader *reader, qint64 expected)
{
    char buffer[copyBlockSize];
    qint64 total = 0;
    qint64 count;
    while ((count = reader->read(buffer, copyBlockSize)) > 0 && total <= expected)
        total += count;
    return count == 0 && total == expected;
}

bool entryMatches(ArchiveReader *reader, const Book::ExpectedEntry &expected,
                  const QByteArray &packageContent)
{
    if (!reader->hasName() || reader->name() != expected.name)
        return false;
    if (!expected.package)
        return dataHasSize(reader, expected.size);
    QByteArray data;
    return reader->readAll(&data, packageContent.size()) == ARCHIVE_OK && data == packageContent;
}

} // namespace

Book::Book() = default;

int Book::Initialize(const QString &relativePath, const QString &rootPath)
{
    TLOG_INFO() << "Start Initialize epub - " << rootPath + QLatin1Char('/') + relativePath;
    this->relativePath = relativePath;
    this->rootPath = rootPath;
    contentOpf.clear();
    knownTags.clear();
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

// Walks the archive, collecting the package document (and container.xml when asked).
int Book::readArchive(QByteArray *container, bool *found)
{
    ArchiveReader reader;
    const int opened = reader.open(filePath(), ArchiveReader::Sparse);
    if (opened != ARCHIVE_OK) {
        TLOG_ERROR() << "archive_read_open_memory return error code - " << opened;
        return StatusArchiveError;
    }
    return readEntries(&reader, container, found);
}

// The position of the last entry the walk must read, by the central directory's names;
// -1 when that is not known, and the whole archive is walked.
int Book::lastNeededEntry(const QStringList &names, bool wantContainer) const
{
    for (int index = names.size() - 1; index >= 0; --index) {
        if (isPackageEntry(names.at(index)))
            return index;
    }
    return wantContainer ? int(names.lastIndexOf(containerName)) : -1;
}

// Once the entries the book needs have been read, the rest of the archive is not touched:
// a book costs the reading of its first few entries, not of the whole file.
int Book::readEntries(ArchiveReader *reader, QByteArray *container, bool *found)
{
    const QStringList names = reader->entryNames();
    int last = lastNeededEntry(names, container != nullptr);
    int next;
    for (int index = 0; (next = reader->nextHeader()) == ARCHIVE_OK && reader->hasName(); ++index) {
        const QString name = reader->name();
        // The directory is trusted only while the entries read agree with it.
        if (index >= names.size() || names.at(index) != name)
            last = -1;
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
        if (result != StatusOk || index == last)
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
    auto known = knownTags.find(tagName);
    // Asking again costs no parse and writes nothing to the journal.
    if (known == knownTags.end() || !known->asked) {
        TLOG_INFO() << "call getting data -" << tagName;
        if (known == knownTags.end()) {
            readTags(tagName);
            known = knownTags.find(tagName);
        }
        known->asked = true;
        TLOG_INFO() << " data -" << known->text;
    }
    status = known->found ? StatusOk : StatusNotFound;
    return known->text;
}

// Reads tagName, and with it the title and the author that every book is asked for, in one
// pass over the package document. Each is found exactly as a pass of its own would find it:
// the first element of that local name directly followed by text, where the token after a
// matching element that is not text is passed over unexamined.
void Book::readTags(const QString &tagName)
{
    struct Search
    {
        QString name;
        bool afterMatch;
    };
    QList<Search> open{{tagName, false}};
    for (const QString &usual : {QStringLiteral("title"), QStringLiteral("creator")}) {
        if (usual != tagName && !knownTags.contains(usual))
            open.append({usual, false});
    }
    QXmlStreamReader reader(contentOpf);
    while (!open.isEmpty()) {
        reader.readNext();
        if (reader.atEnd())
            break;
        for (auto search = open.begin(); search != open.end();) {
            if (search->afterMatch && reader.isCharacters()) {
                knownTags.insert(search->name, {reader.text().toString(), true, false});
                search = open.erase(search);
                continue;
            }
            search->afterMatch = !search->afterMatch && reader.isStartElement() && reader.name() == search->name;
            ++search;
        }
    }
    for (const Search &search : open)
        knownTags.insert(search.name, {QString(), false, false});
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

int Book::ChangeTagData(int tagKind, const QString &newValue, QByteArray opfIn, QByteArray *opfOut)
{
    status = StatusOk;
    *opfOut = opfIn;
    QDomDocument doc;
    if (!doc.setContent(opfIn)) {
        TLOG_ERROR() << "!doc.setContent ";
        return status = StatusNotFound;
    }
    const QString name = tagName(tagKind);
    TLOG_INFO() << "call changing data - " << name;
    // An empty name would match elements of any name.
    const QDomNodeList elements = name.isEmpty() ? QDomNodeList() : doc.elementsByTagName(name);
    if (elements.isEmpty()) {
        TLOG_ERROR() << "tag elements  not found - " << name;
        return status = StatusNotFound;
    }
    setElementText(elements.at(0).toElement(), newValue);
    *opfOut = doc.toByteArray(1);
    return status;
}

int Book::ReplaceContentOpf(const QByteArray &newContent)
{
    TLOG_INFO() << "Replace content.opf with new data start";
    status = StatusOk;
    const QString tempPath = filePath() + QLatin1Char('~');
    QList<ExpectedEntry> entries;
    const int written = writeNewArchive(tempPath, newContent, &entries);
    if (written != StatusOk)
        return status = written;
    if (ValidateArchive(tempPath, entries, newContent) != StatusOk) {
        TLOG_ERROR() << "Validation check fail";
        QFile::remove(tempPath);
        return status = StatusValidationFailed;
    }
    TLOG_INFO() << "Validation check successfull ";
    // The new archive takes the book's name in one step: at every moment the name holds
    // either the old book or the new one, whole.
    if (!FileSwap::replace(tempPath, filePath())) {
        TLOG_ERROR() << "Error rename file";
        QFile::remove(tempPath);
        return status = StatusReplaceError;
    }
    contentOpf = newContent;
    knownTags.clear();
    return status = StatusOk;
}

// Writes the book with newContent in place of its package document to tempPath, noting
// what each entry must read back as. A failed copy removes what it wrote.
int Book::writeNewArchive(const QString &tempPath, const QByteArray &newContent,
                          QList<ExpectedEntry> *entries)
{
    ArchiveReader reader;
    const int opened = reader.open(filePath(), ArchiveReader::Whole);
    if (opened != ARCHIVE_OK) {
        TLOG_ERROR() << "archive_read_open_memory return error code - " << opened;
        return StatusArchiveError;
    }
    // A leftover of an earlier attempt, or a link placed there, is never written through:
    // a link to the book itself would have the book truncated while it is being read.
    QFile::remove(tempPath);
    ArchiveWriter writer;
    const int created = writer.open(tempPath);
    if (created != ARCHIVE_OK) {
        TLOG_ERROR() << "archive_write_open_filename_w return error code - " << created;
        return StatusArchiveError;
    }
    int result = copyEntries(&reader, &writer, newContent, entries);
    // The central directory is written on closing: until then the file is no archive.
    const int closed = writer.close();
    if (result == StatusOk && closed != ARCHIVE_OK) {
        TLOG_ERROR() << "archive_write_close return error code - " << closed;
        result = StatusWriteError;
    }
    if (result == StatusOk && !FileSwap::flush(tempPath)) {
        TLOG_ERROR() << "Error flushing file - " << tempPath;
        result = StatusWriteError;
    }
    TLOG_INFO() << "Validation check start ";
    if (result != StatusOk)
        QFile::remove(tempPath);
    return result;
}

int Book::copyEntries(ArchiveReader *reader, ArchiveWriter *writer, const QByteArray &newContent,
                      QList<ExpectedEntry> *entries)
{
    int next;
    while ((next = reader->nextHeader()) == ARCHIVE_OK && reader->hasName()) {
        const QString name = reader->name();
        const bool package = isPackageEntry(name);
        // The clone keeps the entry's name, times, type and permissions.
        EntryHandle clone(archive_entry_clone(reader->entry()), archive_entry_free);
        if (package)
            archive_entry_set_size(clone.get(), newContent.size());
        // EPUB readers find the book's type in the first bytes of the file: never compressed.
        // Every other entry keeps the compression its maker chose: stored images are not
        // deflated for nothing, and the book keeps its size.
        const bool stored = name == QLatin1String("mimetype") || reader->isStored();
        const int header = writer->writeHeader(clone.get(), stored);
        if (header != ARCHIVE_OK) {
            TLOG_ERROR() << "archive_write_header return error code - " << header;
            return StatusWriteError;
        }
        qint64 size = 0;
        const int copied = package ? writeData(writer, newContent.constData(), newContent.size())
                                   : copyData(reader, writer, &size);
        if (copied != StatusOk)
            return copied;
        entries->append({name, package ? newContent.size() : size, package});
    }
    if (next == ARCHIVE_EOF)
        return StatusOk;
    TLOG_ERROR() << "archive_read_next_header return error code - " << reader->lastCode();
    return StatusArchiveError;
}

int Book::ValidateArchive(const QString &archivePath, const QList<ExpectedEntry> &entries,
                          const QByteArray &packageContent)
{
    ArchiveReader reader;
    if (reader.open(archivePath, ArchiveReader::Whole) != ARCHIVE_OK)
        return status = StatusArchiveError;
    for (const ExpectedEntry &expected : entries) {
        if (reader.nextHeader() != ARCHIVE_OK || !entryMatches(&reader, expected, packageContent))
            return status = StatusValidationFailed;
    }
    if (reader.nextHeader() != ARCHIVE_EOF)
        return status = StatusValidationFailed;
    return status = StatusOk;
}

int Book::Status() const
{
    return status;
}
