#ifndef ZIPARCHIVE_H
#define ZIPARCHIVE_H

#include <QByteArray>
#include <QString>

typedef struct zip zip_t;

// One ZIP archive opened with libzip, closed (or discarded) when it goes.
class ZipArchive
{
public:
    // Results of readEntry besides libzip's own error codes.
    enum { Ok = 0, TooLarge = -1 };

    ZipArchive() = default;
    ~ZipArchive();

    // Once at start-up, before any thread starts. libzip hands every entry's time to mktime(),
    // and glibc, while TZ is unset, looks at /etc/localtime again on each call: a file system
    // lookup under a lock every reading thread shares, the costliest part of opening a book.
    // Naming that same zone in TZ has glibc read it once; an explicit TZ is left as it is.
    static void settleTimeZone();

    // Opens an existing archive for reading through its central directory; 0 or libzip's
    // error code.
    int open(const QString &path);
    // Starts a new, empty archive that takes the path's name when closed; 0 or libzip's
    // error code.
    int create(const QString &path);
    // Writes an archive started with create(); 0 or libzip's error code. On failure
    // nothing is left under the path nor beside it.
    int close();

    zip_t *handle() const { return archive; }
    qint64 entryCount() const;
    // The entry's name exactly as its bytes are stored.
    QByteArray rawName(qint64 index) const;
    // The entry's name as text: UTF-8 when flagged or valid as such, else read as CP437.
    QString name(qint64 index) const;
    // The entry's data whole, its checksum checked at the end; Ok, TooLarge past limit
    // bytes, or libzip's error code.
    int readEntry(qint64 index, QByteArray *data, qint64 limit) const;
    // Reads the entry to its end through a small buffer, its checksum checked; its size,
    // more than most once it holds more than that, or -1 when it is damaged.
    qint64 entryDataSize(qint64 index, qint64 most) const;
    // libzip's code for the last failure on the archive.
    int errorCode() const;

    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

private:
    zip_t *archive = nullptr;
};

#endif
