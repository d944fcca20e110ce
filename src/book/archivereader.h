#ifndef ARCHIVEREADER_H
#define ARCHIVEREADER_H

#include "book/utf8locale.h"

#include <QtGlobal>

#include <memory>

struct archive;
struct archive_entry;
class QByteArray;
class QString;

// A ZIP archive read entry by entry from its file, with names as UTF-8 whatever the locale.
// The archive is read from the file rather than from memory, so that a large or hostile
// book costs no more memory than the entries actually read.
class ArchiveReader
{
public:
    // Results of reading an entry's data besides libarchive's own codes.
    enum { TooLarge = 1 };

    ArchiveReader();

    // libarchive's result: 0 when the file opened as a ZIP archive.
    int open(const QString &path);
    // ARCHIVE_OK for a next entry, ARCHIVE_EOF at the end, or libarchive's failure code.
    // A header that only warns (a name the locale cannot hold) is still an entry.
    int nextHeader();

    archive_entry *entry() const { return current; }
    QString name() const;
    bool hasName() const;
    // Whether the current entry's data is stored as it is, not compressed.
    bool isStored() const;

    // Reads the current entry's data to its end (the header's size is not trusted).
    // Returns 0, a negative libarchive code, or TooLarge past limit bytes.
    int readAll(QByteArray *data, qint64 limit);
    // At most size bytes of the current entry's data: the count, 0 at its end, or a
    // negative libarchive code.
    qint64 read(char *buffer, qint64 size);
    int skip();
    int lastCode() const { return code; }

private:
    Utf8Locale locale;
    std::unique_ptr<archive, int (*)(archive *)> handle;
    archive_entry *current = nullptr;
    int code = 0;
};

#endif
