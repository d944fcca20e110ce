#include "book/book.h"

#include "book/fileswap.h"
#include "book/packagedocument.h"
#include "book/ziparchive.h"
#include "log/log.h"

#include <QFile>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>

namespace {

const QString containerName = QStringLiteral("META-INF/container.xml");
const QString mimetypeName = QStringLiteral("mimetype");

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

// Resource forks that macOS zips beside each file: binary, whatever their names say.
bool isAppleDouble(const QString &name)
{
    return name.startsWith(QLatin1String("__MACOSX/"))
        || name.section(QLatin1Char('/'), -1).startsWith(QLatin1String("._"));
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

// Reads a needed entry whole, its checksum checked, refusing oversized documents.
int readDocument(const ZipArchive &zip, qint64 index, QByteArray *target)
{
    const int result = zip.readEntry(index, target, Book::maxDocumentSize);
    if (result == ZipArchive::TooLarge) {
        TLOG_ERROR() << "entry too large - " << zip.name(index);
        return Book::StatusArchiveError;
    }
    if (result != ZipArchive::Ok) {
        TLOG_ERROR() << "archive_read_data return error code - " << result;
        return Book::StatusArchiveError;
    }
    return Book::StatusOk;
}

// The flag that keeps an entry's name bytes as they are, and marked as UTF-8 only when
// they were: a name that reads the same in the strict reading was flagged or is plain ASCII.
zip_flags_t nameEncoding(const ZipArchive &zip, qint64 index, const QByteArray &raw)
{
    const QByteArray strict(zip_get_name(zip.handle(), zip_uint64_t(index), ZIP_FL_ENC_STRICT));
    if (strict != raw)
        return ZIP_FL_ENC_CP437;
    const bool ascii = std::all_of(raw.cbegin(), raw.cend(), [](char c) { return quint8(c) < 0x80; });
    return ascii ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
}

// Extra fields libzip writes itself when an entry needs them, and refuses to be given.
bool isWrittenByLibzip(zip_uint16_t id)
{
    return id == 0x0001 || id == 0x6375 || id == 0x7075 || id == 0x9901;
}

// Gives the new entry the extra fields of the source entry, local and central, such as the
// exact times and owners Info-ZIP keeps there.
bool copyExtraFields(const ZipArchive &source, qint64 index, zip_t *target, zip_uint64_t at)
{
    for (const zip_flags_t where : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
        const zip_int16_t count = zip_file_extra_fields_count(source.handle(), zip_uint64_t(index), where);
        // libzip writes the local fields it is given last first, the central ones in order.
        for (zip_int16_t step = 0; step < count; ++step) {
            const zip_int16_t field = where == ZIP_FL_LOCAL ? zip_int16_t(count - 1 - step) : step;
            zip_uint16_t id = 0;
            zip_uint16_t length = 0;
            const zip_uint8_t *data = zip_file_extra_field_get(source.handle(), zip_uint64_t(index),
                                                               zip_uint16_t(field), &id, &length, where);
            if (data && !isWrittenByLibzip(id)
                && zip_file_extra_field_set(target, at, id, ZIP_EXTRA_FIELD_NEW, data, length, where) != 0)
                return false;
        }
    }
    return true;
}

bool entryMatches(const ZipArchive &zip, qint64 index, const Book::ExpectedEntry &expected,
                  const QByteArray &packageContent)
{
    if (zip.rawName(index) != expected.name)
        return false;
    if (!expected.package)
        return zip.entryDataSize(index, expected.size) == expected.size;
    QByteArray data;
    return zip.readEntry(index, &data, packageContent.size()) == ZipArchive::Ok && data == packageContent;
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
    edits.clear();
    editedOpf.clear();

    ZipArchive zip;
    status = openArchive(&zip);
    if (status != StatusOk)
        return status;
    QList<qint64> entries;
    return status = readPackage(zip, &entries, &contentOpf);
}

QString Book::filePath() const
{
    return rootPath + QLatin1Char('/') + relativePath;
}

// Opens the book's file as a ZIP archive; the journal says why it could not be.
int Book::openArchive(ZipArchive *zip) const
{
    const int opened = zip->open(filePath());
    if (opened == ZIP_ER_OK)
        return StatusOk;
    TLOG_ERROR() << "archive_read_open_memory return error code - " << opened;
    return StatusArchiveError;
}

// Finds the package document, the entry container.xml names, or else the entries whose
// names contain "content.opf", and reads it whole.
int Book::readPackage(const ZipArchive &zip, QList<qint64> *entries, QByteArray *document) const
{
    const qint64 count = zip.entryCount();
    QStringList names;
    for (qint64 index = 0; index < count; ++index)
        names.append(zip.name(index));
    const qsizetype container = names.indexOf(containerName);
    if (container >= 0) {
        QByteArray bytes;
        const int read = readDocument(zip, container, &bytes);
        if (read != StatusOk)
            return read;
        const QString packagePath = rootfilePath(bytes);
        const qsizetype package = packagePath.isEmpty() ? -1 : names.indexOf(packagePath);
        if (package >= 0 && !isAppleDouble(packagePath))
            entries->append(package);
    }
    const bool found = !entries->isEmpty();
    for (qint64 index = 0; !found && index < count; ++index) {
        const QString &name = names.at(index);
        if (name.contains(QLatin1String("content.opf"), Qt::CaseInsensitive) && !isAppleDouble(name))
            entries->append(index);
    }
    if (entries->isEmpty()) {
        TLOG_ERROR() << "content.opf not found in epub archive ";
        return StatusNotFound;
    }
    document->clear();
    for (const qint64 index : *entries) {
        const int read = readDocument(zip, index, document);
        if (read != StatusOk) {
            document->clear();
            return read;
        }
    }
    return StatusOk;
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
            readTag(tagName);
            known = knownTags.find(tagName);
        }
        known->asked = true;
        TLOG_INFO() << " data -" << known->text;
    }
    status = known->found ? StatusOk : StatusNotFound;
    return known->text;
}

// Reads tagName into knownTags; the title and the author, which every book is asked for,
// are read together in one pass over the package document.
void Book::readTag(const QString &tagName)
{
    if (tagName != QLatin1String("creator") && tagName != QLatin1String("title")) {
        bool found = false;
        const QString text = PackageDocument::firstText(contentOpf, tagName, &found);
        knownTags.insert(tagName, {text, found, false});
        return;
    }
    const PackageDocument::Metadata metadata = PackageDocument::metadata(contentOpf);
    // What is known stays as it is, with whether it was asked for.
    if (!knownTags.contains(QStringLiteral("title")))
        knownTags.insert(QStringLiteral("title"), {metadata.title, metadata.hasTitle, false});
    if (!knownTags.contains(QStringLiteral("creator")))
        knownTags.insert(QStringLiteral("creator"), {metadata.author, metadata.hasAuthor, false});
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
    QByteArray document = opfIn;
    if (editDocument(tagKind, newValue, &document) != StatusOk)
        return status;
    noteEdit(tagKind, newValue, opfIn, document);
    *opfOut = document;
    return status;
}

// Changes the element in the document's bytes and reads the value back from the result.
int Book::editDocument(int tagKind, const QString &value, QByteArray *document)
{
    const QString name = tagName(tagKind);
    QXmlStreamReader check(*document);
    while (!check.atEnd())
        check.readNext();
    if (check.hasError()) {
        TLOG_ERROR() << "!doc.setContent ";
        return status = StatusNotFound;
    }
    TLOG_INFO() << "call changing data - " << name;
    const PackageDocument::Field field
        = tagKind == TagTitle ? PackageDocument::Title : PackageDocument::Author;
    const PackageDocument::Result result
        = name.isEmpty() ? PackageDocument::NoPlace : PackageDocument::setField(field, value, document);
    if (result == PackageDocument::Malformed) {
        TLOG_ERROR() << "!doc.setContent ";
        return status = StatusNotFound;
    }
    if (result == PackageDocument::NoPlace) {
        TLOG_ERROR() << "tag elements  not found - " << name;
        return status = StatusNotFound;
    }
    const QString readBack = PackageDocument::metadata(*document).field(field);
    if (readBack != PackageDocument::normalized(value)) {
        TLOG_ERROR() << "changed data reads back otherwise - " << readBack;
        return status = StatusNotFound;
    }
    return status = StatusOk;
}

// Keeps the changes that lead from the book's package document to opfOut, so that a
// rewrite can make them again should the file have changed since it was read.
void Book::noteEdit(int tagKind, const QString &value, const QByteArray &opfIn, const QByteArray &opfOut)
{
    if (opfIn == contentOpf)
        edits.clear();
    else if (edits.isEmpty() || opfIn != editedOpf) {
        edits.clear();
        editedOpf.clear();
        return;
    }
    edits.append({tagKind, value});
    editedOpf = opfOut;
}

// The document to write: newContent when the file still holds the package document the
// book was read from; else the noted changes made again on what the file holds now, so
// that a rewrite never takes back a newer version of the book.
int Book::currentDocument(const QByteArray &found, const QByteArray &newContent, QByteArray *document)
{
    *document = newContent;
    if (found == contentOpf)
        return StatusOk;
    if (edits.isEmpty() || newContent != editedOpf) {
        TLOG_ERROR() << "package document changed since it was read - " << filePath();
        return StatusValidationFailed;
    }
    TLOG_INFO() << "package document changed since it was read, changes made again - " << filePath();
    *document = found;
    for (const Edit &edit : edits) {
        if (editDocument(edit.tagKind, edit.value, document) != StatusOk)
            return StatusNotFound;
    }
    return StatusOk;
}

// Whether the document reads as the noted changes asked: the last change of each field.
bool Book::readsAsEdited(const QByteArray &document) const
{
    const PackageDocument::Metadata metadata = PackageDocument::metadata(document);
    QList<int> checked;
    for (auto edit = edits.crbegin(); edit != edits.crend(); ++edit) {
        if (checked.contains(edit->tagKind))
            continue;
        checked.append(edit->tagKind);
        const PackageDocument::Field field
            = edit->tagKind == TagTitle ? PackageDocument::Title : PackageDocument::Author;
        if (metadata.field(field) != PackageDocument::normalized(edit->value))
            return false;
    }
    return true;
}

int Book::ReplaceContentOpf(const QByteArray &newContent)
{
    TLOG_INFO() << "Replace content.opf with new data start";
    status = StatusOk;
    const QString tempPath = filePath() + QLatin1Char('~');
    ZipArchive source;
    status = openArchive(&source);
    if (status != StatusOk)
        return status;
    QList<qint64> packageEntries;
    QByteArray found;
    status = readPackage(source, &packageEntries, &found);
    QByteArray document;
    if (status == StatusOk)
        status = currentDocument(found, newContent, &document);
    if (status != StatusOk)
        return status;
    const bool edited = !edits.isEmpty() && (newContent == editedOpf || found != contentOpf);
    QList<ExpectedEntry> entries;
    const int written = writeNewArchive(source, packageEntries, tempPath, document, &entries);
    if (written != StatusOk)
        return status = written;
    if (ValidateArchive(tempPath, entries, document) != StatusOk || (edited && !readsAsEdited(document))) {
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
    contentOpf = document;
    knownTags.clear();
    edits.clear();
    editedOpf.clear();
    return status = StatusOk;
}

// Writes the book with document in place of its package document to tempPath, noting
// what each entry must read back as. A failed write leaves nothing behind.
int Book::writeNewArchive(const ZipArchive &source, const QList<qint64> &packageEntries,
                          const QString &tempPath, const QByteArray &document, QList<ExpectedEntry> *entries)
{
    // A leftover of an earlier attempt, or a link placed there, is never written through.
    QFile::remove(tempPath);
    ZipArchive target;
    const int created = target.create(tempPath);
    if (created != ZIP_ER_OK) {
        TLOG_ERROR() << "archive_write_open_filename_w return error code - " << created;
        return StatusArchiveError;
    }
    int result = copyEntries(source, packageEntries, &target, document, entries);
    if (result == StatusOk) {
        // Nothing is written before this: the archive is put together in its own temporary
        // file beside the path, which takes the path's name only when whole.
        const int closed = target.close();
        if (closed == ZIP_ER_TMPOPEN) {
            TLOG_ERROR() << "archive_write_open_filename_w return error code - " << closed;
            result = StatusArchiveError;
        } else if (closed != ZIP_ER_OK) {
            TLOG_ERROR() << "archive_write_close return error code - " << closed;
            result = StatusWriteError;
        }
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

// Adds every entry in the source's order: each one's compressed bytes as they are, with
// its name's bytes, time, attributes and extra fields; only the package document is new,
// and mimetype has no extra field, as EPUB wants.
int Book::copyEntries(const ZipArchive &source, const QList<qint64> &packageEntries, ZipArchive *target,
                      const QByteArray &document, QList<ExpectedEntry> *entries)
{
    zip_t *out = target->handle();
    const qint64 count = source.entryCount();
    for (qint64 index = 0; index < count; ++index) {
        const QByteArray name = source.rawName(index);
        zip_stat_t stat;
        zip_stat_init(&stat);
        zip_stat_index(source.handle(), zip_uint64_t(index), 0, &stat);
        const bool package = packageEntries.contains(index);
        // EPUB readers find the book's type in the first bytes of the file: never compressed.
        const bool mimetype = name == mimetypeName.toLatin1();
        const bool recompress = mimetype && stat.comp_method != ZIP_CM_STORE;
        zip_source_t *data = package
            ? zip_source_buffer(out, document.constData(), zip_uint64_t(document.size()), 0)
            : zip_source_zip(out, source.handle(), zip_uint64_t(index), recompress ? ZIP_FL_RECOMPRESS : 0, 0,
                             -1);
        if (!data) {
            TLOG_ERROR() << "archive_read_next_header return error code - " << target->errorCode();
            return StatusArchiveError;
        }
        const zip_int64_t added
            = zip_file_add(out, name.constData(), data, nameEncoding(source, index, name));
        if (added < 0) {
            zip_source_free(data);
            TLOG_ERROR() << "archive_write_header return error code - " << target->errorCode();
            return StatusWriteError;
        }
        const zip_uint64_t at = zip_uint64_t(added);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(source.handle(), zip_uint64_t(index), 0, &system, &attributes);
        // The same method as before makes libzip copy the compressed bytes; the package
        // document keeps its maker's choice too: stored stays stored.
        const zip_int32_t method = mimetype || stat.comp_method == ZIP_CM_STORE ? ZIP_CM_STORE
            : package                                                           ? ZIP_CM_DEFLATE
                      : zip_int32_t(stat.comp_method);
        if (zip_set_file_compression(out, at, method, 0) != 0
            || zip_file_set_external_attributes(out, at, 0, system, attributes) != 0
            || zip_file_set_mtime(out, at, stat.mtime, 0) != 0
            || (!mimetype && !copyExtraFields(source, index, out, at))) {
            TLOG_ERROR() << "archive_write_header return error code - " << target->errorCode();
            return StatusWriteError;
        }
        entries->append({name, package ? document.size() : qint64(stat.size), package});
    }
    return StatusOk;
}

int Book::ValidateArchive(const QString &archivePath, const QList<ExpectedEntry> &entries,
                          const QByteArray &packageContent)
{
    ZipArchive zip;
    if (zip.open(archivePath) != ZIP_ER_OK)
        return status = StatusArchiveError;
    if (zip.entryCount() != entries.size())
        return status = StatusValidationFailed;
    for (qint64 index = 0; index < entries.size(); ++index) {
        if (!entryMatches(zip, index, entries.at(index), packageContent))
            return status = StatusValidationFailed;
    }
    return status = StatusOk;
}

int Book::lastStatus() const
{
    return status;
}
