#include "book/ziparchive.h"

#include <QFile>

#include <zip.h>

#include <memory>

#include <cstring>

#ifndef Q_OS_WIN
#include <fcntl.h>
#endif

namespace {

const qint64 blockSize = 64 * 1024;
const qint64 endRecordSize = 22;

using EntryFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

int errorOf(zip_error_t *error)
{
    return zip_error_code_zip(error);
}

quint32 littleEndian(const char *bytes, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

// A book's file as libzip reads it. libzip reads the last 64 KB of the file to find the
// end record, several times what the central directory of a book and the few entries it
// needs take: where the end record lies plainly at the very end (no comment, no ZIP64),
// the part of that first read which lies before the central directory is not read from
// the disk but given as zeros, which hold no record libzip could take. Every later read
// gets the file's own bytes.
class FileSource
{
public:
    static zip_source_t *create(const QString &path, zip_error_t *error);

private:
    static zip_int64_t call(void *self, void *data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t read(char *data, qint64 length);
    void findDirectory();

    QFile file;
    qint64 size = 0;
    qint64 position = 0;
    // Where the central directory starts, when the end record says so plainly; else -1.
    qint64 directoryStart = -1;
    bool searched = false;
    zip_error_t error;
};

zip_source_t *FileSource::create(const QString &path, zip_error_t *error)
{
    auto source = std::make_unique<FileSource>();
    source->file.setFileName(path);
    if (!source->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        zip_error_set(error, ZIP_ER_OPEN, 0);
        return nullptr;
    }
#ifdef POSIX_FADV_RANDOM
    // A book is read at its end and at one or two entries: read-ahead would fetch most of
    // a small book to get at a few kilobytes.
    posix_fadvise(source->file.handle(), 0, 0, POSIX_FADV_RANDOM);
#endif
    source->size = source->file.size();
    // libzip would take an empty file for an archive without entries.
    if (source->size == 0) {
        zip_error_set(error, ZIP_ER_NOZIP, 0);
        return nullptr;
    }
    source->findDirectory();
    zip_error_init(&source->error);
    zip_source_t *created = zip_source_function_create(call, source.get(), error);
    if (created)
        source.release(); // freed by call() when libzip is done with it
    return created;
}

void FileSource::findDirectory()
{
    if (size < endRecordSize || !file.seek(size - endRecordSize))
        return;
    const QByteArray end = file.read(endRecordSize);
    if (end.size() != endRecordSize || !end.startsWith(QByteArray("PK\x05\x06", 4)))
        return;
    const quint32 directorySize = littleEndian(end.constData() + 12, 4);
    const quint32 offset = littleEndian(end.constData() + 16, 4);
    const bool plain = littleEndian(end.constData() + 20, 2) == 0 && offset != 0xffffffffu
        && qint64(offset) + directorySize == size - endRecordSize;
    directoryStart = plain ? qint64(offset) : -1;
}

zip_int64_t FileSource::read(char *data, qint64 length)
{
    // libzip's first read is its search: the one that reaches to the end of the file.
    const bool search = !searched && position + length >= size;
    searched = true;
    qint64 done = 0;
    if (search && directoryStart > position) {
        done = qMin(length, directoryStart - position);
        std::memset(data, 0, size_t(done));
    }
    if (done < length) {
        if (!file.seek(position + done)) {
            zip_error_set(&error, ZIP_ER_SEEK, 0);
            return -1;
        }
        const qint64 count = file.read(data + done, length - done);
        if (count < 0) {
            zip_error_set(&error, ZIP_ER_READ, 0);
            return -1;
        }
        done += count;
    }
    position += done;
    return done;
}

zip_int64_t FileSource::call(void *self, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *source = static_cast<FileSource *>(self);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->position = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return source->read(static_cast<char *>(data), qint64(length));
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!stat)
            return -1;
        zip_stat_init(stat);
        stat->size = zip_uint64_t(source->size);
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(
            zip_uint64_t(source->position), zip_uint64_t(source->size), data, length, &source->error);
        if (at < 0)
            return -1;
        source->position = at;
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return source->position;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

void ZipArchive::settleTimeZone()
{
#ifdef Q_OS_LINUX
    const QString zone = QStringLiteral("/etc/localtime");
    if (!qEnvironmentVariableIsSet("TZ") && QFile::exists(zone))
        qputenv("TZ", ":" + QFile::encodeName(zone));
#endif
}

ZipArchive::~ZipArchive()
{
    if (archive)
        zip_discard(archive);
}

int ZipArchive::open(const QString &path)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = FileSource::create(path, &error);
    if (source) {
        archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!archive)
            zip_source_free(source);
    }
    const int code = archive ? ZIP_ER_OK : errorOf(&error);
    zip_error_fini(&error);
    return code;
}

int ZipArchive::create(const QString &path)
{
    int error = ZIP_ER_OK;
#ifdef Q_OS_WIN
    zip_error_t sourceError;
    zip_error_init(&sourceError);
    zip_source_t *source
        = zip_source_win32w_create(reinterpret_cast<const wchar_t *>(path.utf16()), 0, -1, &sourceError);
    if (source) {
        archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &sourceError);
        if (!archive)
            zip_source_free(source);
    }
    error = archive ? ZIP_ER_OK : errorOf(&sourceError);
    zip_error_fini(&sourceError);
    return error;
#else
    archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    return archive ? ZIP_ER_OK : error;
#endif
}

int ZipArchive::close()
{
    // libzip writes into a file of its own beside the path and renames it only when whole;
    // when that fails it removes the file again.
    if (zip_close(archive) == 0) {
        archive = nullptr;
        return ZIP_ER_OK;
    }
    return errorCode();
}

qint64 ZipArchive::entryCount() const
{
    return zip_get_num_entries(archive, 0);
}

QByteArray ZipArchive::rawName(qint64 index) const
{
    return QByteArray(zip_get_name(archive, zip_uint64_t(index), ZIP_FL_ENC_RAW));
}

QString ZipArchive::name(qint64 index) const
{
    return QString::fromUtf8(zip_get_name(archive, zip_uint64_t(index), ZIP_FL_ENC_GUESS));
}

int ZipArchive::readEntry(qint64 index, QByteArray *data, qint64 limit) const
{
    EntryFile file(zip_fopen_index(archive, zip_uint64_t(index), 0), zip_fclose);
    if (!file)
        return errorCode();
    char buffer[blockSize];
    // The checksum is checked once a read meets the end of the data, so the data is read
    // until a read returns nothing; the size in the directory is not trusted.
    for (;;) {
        const zip_int64_t count = zip_fread(file.get(), buffer, blockSize);
        if (count < 0)
            return errorOf(zip_file_get_error(file.get()));
        if (count == 0)
            return Ok;
        if (data->size() + count > limit)
            return TooLarge;
        data->append(buffer, count);
    }
}

qint64 ZipArchive::entryDataSize(qint64 index, qint64 most) const
{
    EntryFile file(zip_fopen_index(archive, zip_uint64_t(index), 0), zip_fclose);
    if (!file)
        return -1;
    char buffer[blockSize];
    qint64 total = 0;
    zip_int64_t count = 0;
    while (total <= most && (count = zip_fread(file.get(), buffer, blockSize)) > 0)
        total += count;
    if (total > most)
        return total;
    return count == 0 ? total : -1;
}

int ZipArchive::errorCode() const
{
    return errorOf(zip_get_error(archive));
}
