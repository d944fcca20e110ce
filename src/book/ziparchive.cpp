#include "book/ziparchive.h"

#include <QFile>

#include <zip.h>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const qint64 blockSize = 64 * 1024;

using EntryFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

int errorOf(zip_error_t *error)
{
    return zip_error_code_zip(error);
}

} // namespace

ZipArchive::~ZipArchive()
{
    if (archive)
        zip_discard(archive);
}

int ZipArchive::open(const QString &path)
{
    int error = ZIP_ER_OK;
#ifdef Q_OS_WIN
    zip_error_t sourceError;
    zip_error_init(&sourceError);
    zip_source_t *source
        = zip_source_win32w_create(reinterpret_cast<const wchar_t *>(path.utf16()), 0, -1, &sourceError);
    if (!source) {
        error = errorOf(&sourceError);
        zip_error_fini(&sourceError);
        return error;
    }
    archive = zip_open_from_source(source, ZIP_RDONLY, &sourceError);
    if (!archive) {
        error = errorOf(&sourceError);
        zip_source_free(source);
    }
    zip_error_fini(&sourceError);
    return error;
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ZIP_ER_OPEN;
#ifdef POSIX_FADV_RANDOM
    // A book is read at its end and at one or two entries: read-ahead would fetch most of
    // a small book to get at a few kilobytes.
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
#endif
    archive = zip_fdopen(fd, 0, &error);
    if (!archive)
        ::close(fd);
    return archive ? ZIP_ER_OK : error;
#endif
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
