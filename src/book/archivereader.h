#ifndef ARCHIVEREADER_H
#define ARCHIVEREADER_H

#include "book/utf8locale.h"

#include <QFile>
#include <QStringList>

#include <memory>

struct archive;
struct archive_entry;
class QByteArray;

// A ZIP archive read entry by entry from its file, with names as UTF-8 whatever the locale.
// The archive is read from the file rather than from memory, so that a large or hostile
// book costs no more memory than the entries actually read.
class ArchiveReader
{
public:
    // Results of reading an entry's data besides libarchive's own codes.
    enum { TooLarge = 1 };
    // How the file will be read: whole from start to end, or only a few of its entries.
    enum Access { Whole, Sparse };

    ArchiveReader();

    // libarchive's result: 0 when the file opened as a ZIP archive. A sparse reading turns
    // the system's read-ahead off, which would otherwise read most of a book to get at a
    // few kilobytes, and learns the entries' names from the central directory first.
    int open(const QString &path, Access access);
    // The names the walk will meet, in order, as the central directory lists them (a
    // sparse reading only); empty when they are not known in advance.
    QStringList entryNames() const { return names; }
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
    int openFile(const QString &path, size_t block);

    Utf8Locale locale;
    // Declared before the handle, so that the file is closed only after libarchive is done.
    QFile file;
    QStringList names;
    std::unique_ptr<archive, int (*)(archive *)> handle;
    archive_entry *current = nullptr;
    int code = 0;
};

#endif
