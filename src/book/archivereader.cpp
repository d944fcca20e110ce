#include "book/archivereader.h"

#include "book/centraldirectory.h"

#include <QByteArray>

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <fcntl.h>

namespace {

const size_t blockSize = 64 * 1024;
// Small enough that reading one local header and a package document costs a few pages.
const size_t sparseBlockSize = 16 * 1024;

}

ArchiveReader::ArchiveReader()
    : handle(archive_read_new(), archive_read_free)
{
    archive_read_support_filter_gzip(handle.get());
    archive_read_support_format_zip(handle.get());
}

int ArchiveReader::open(const QString &path, Access access)
{
    if (access == Whole)
        return code = openFile(path, blockSize);
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return code = ARCHIVE_FATAL;
#ifdef POSIX_FADV_RANDOM
    posix_fadvise(file.handle(), 0, 0, POSIX_FADV_RANDOM);
#endif
    names = CentralDirectory::entryNames(&file);
#ifdef Q_OS_WIN
    return code = openFile(path, sparseBlockSize);
#else
    // libarchive reads through the same descriptor, so that read-ahead stays off for it
    // too; it expects to start at the beginning.
    if (!file.seek(0))
        return code = ARCHIVE_FATAL;
    return code = archive_read_open_fd(handle.get(), file.handle(), sparseBlockSize);
#endif
}

int ArchiveReader::openFile(const QString &path, size_t block)
{
#ifdef Q_OS_WIN
    return archive_read_open_filename_w(handle.get(), reinterpret_cast<const wchar_t *>(path.utf16()), block);
#else
    return archive_read_open_filename(handle.get(), QFile::encodeName(path).constData(), block);
#endif
}

int ArchiveReader::nextHeader()
{
    code = archive_read_next_header(handle.get(), &current);
    return code == ARCHIVE_WARN ? ARCHIVE_OK : code;
}

bool ArchiveReader::hasName() const
{
#ifdef Q_OS_WIN
    return archive_entry_pathname_w(current) != nullptr;
#else
    return archive_entry_pathname(current) != nullptr;
#endif
}

QString ArchiveReader::name() const
{
#ifdef Q_OS_WIN
    return QString::fromWCharArray(archive_entry_pathname_w(current));
#else
    return QString::fromUtf8(archive_entry_pathname(current));
#endif
}

bool ArchiveReader::isStored() const
{
    // libarchive tells an entry's compression only through the format name of the entry
    // just read, as in "ZIP 2.0 (uncompressed)" or "ZIP 2.0 (deflation)".
    return std::strstr(archive_format_name(handle.get()), "(uncompressed)") != nullptr;
}

int ArchiveReader::readAll(QByteArray *data, qint64 limit)
{
    char buffer[blockSize];
    qint64 total = 0;
    for (;;) {
        const qint64 count = read(buffer, sizeof buffer);
        if (count <= 0)
            return int(count);
        total += count;
        if (total > limit)
            return TooLarge;
        data->append(buffer, count);
    }
}

qint64 ArchiveReader::read(char *buffer, qint64 size)
{
    const la_ssize_t count = archive_read_data(handle.get(), buffer, size_t(size));
    if (count < 0)
        code = int(count);
    return count;
}

int ArchiveReader::skip()
{
    code = archive_read_data_skip(handle.get());
    return code;
}
