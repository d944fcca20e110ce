#include "book/archivewriter.h"

#include <QFile>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

ArchiveWriter::ArchiveWriter()
    : handle(archive_write_new(), archive_write_free)
{
    archive_write_add_filter_none(handle.get());
    archive_write_set_format_zip(handle.get());
    // Without it, Windows would store names in its code page and lose what it cannot hold.
    archive_write_set_format_option(handle.get(), "zip", "hdrcharset", "UTF-8");
}

int ArchiveWriter::open(const QString &path)
{
#ifdef Q_OS_WIN
    return archive_write_open_filename_w(handle.get(), reinterpret_cast<const wchar_t *>(path.utf16()));
#else
    return archive_write_open_filename(handle.get(), QFile::encodeName(path).constData());
#endif
}

int ArchiveWriter::writeHeader(archive_entry *entry, bool stored)
{
    // Compression can only be chosen between entries once the archive is open.
    if (stored)
        archive_write_zip_set_compression_store(handle.get());
    else
        archive_write_zip_set_compression_deflate(handle.get());
    return archive_write_header(handle.get(), entry);
}

qint64 ArchiveWriter::write(const char *data, qint64 size)
{
    return archive_write_data(handle.get(), data, size_t(size));
}

int ArchiveWriter::close()
{
    return archive_write_close(handle.get());
}
