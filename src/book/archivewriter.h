#ifndef ARCHIVEWRITER_H
#define ARCHIVEWRITER_H

#include "book/utf8locale.h"

#include <QtGlobal>

#include <memory>

struct archive;
struct archive_entry;
class QString;

// A new ZIP archive written entry by entry to a file, with names stored as UTF-8.
class ArchiveWriter
{
public:
    ArchiveWriter();

    // libarchive's result: 0 when the file was created (an existing one is overwritten).
    int open(const QString &path);
    // Starts the next entry, stored or deflated; libarchive's result.
    int writeHeader(archive_entry *entry, bool stored);
    // The count written, which is short when the entry's header promised less.
    qint64 write(const char *data, qint64 size);
    // Writes the central directory and closes the file; libarchive's result.
    int close();

private:
    Utf8Locale locale;
    std::unique_ptr<archive, int (*)(archive *)> handle;
};

#endif
