#include "book/centraldirectory.h"

#include <QByteArrayView>
#include <QFile>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <utility>

namespace {

const qint64 endRecordSize = 22;
const qint64 tailSize = 16 * 1024;
const qint64 maxCommentSize = 0xffff;
const qint64 entryRecordSize = 46;
// Far more than any book's directory needs; a larger one is left to libarchive, so that a
// damaged size cannot make this reader allocate without bound.
const qint64 maxDirectorySize = 16 * 1024 * 1024;
const QByteArrayView endSignature("PK\x05\x06", 4);
const QByteArrayView entrySignature("PK\x01\x02", 4);
// ZIP64 puts this in a field whose real value it keeps elsewhere.
const quint32 zip64Marker = 0xffffffff;

// Where the end record says the directory lies.
struct Location
{
    qint64 offset;
    qint64 size;
    int entries;
};

quint32 le16(const QByteArray &data, qint64 at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

quint32 le32(const QByteArray &data, qint64 at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

QByteArray readAt(QFile *file, qint64 offset, qint64 size)
{
    if (!file->seek(offset))
        return QByteArray();
    return file->read(size);
}

// The end record's position in tail, which ends the file: the last signature whose comment
// reaches exactly to the end; -1 when there is none.
qint64 endRecordIn(const QByteArray &tail)
{
    qint64 at = tail.size() - endRecordSize;
    while (at >= 0) {
        at = tail.lastIndexOf(endSignature, at);
        if (at < 0)
            break;
        if (at + endRecordSize + le16(tail, at + 20) == tail.size())
            return at;
        --at;
    }
    return -1;
}

// The end of the file, long enough to hold the end record.
struct Tail
{
    qint64 start;
    QByteArray bytes;
};

bool locate(QFile *file, Tail *tail, Location *location)
{
    const qint64 fileSize = file->size();
    // libarchive reads the last 16 KB itself to find the end record: reading the same bytes
    // first costs no more of the disk, and they usually hold the whole directory. Only a
    // long comment costs a read of the longest tail a comment allows.
    tail->start = std::max<qint64>(0, fileSize - tailSize);
    tail->bytes = readAt(file, tail->start, fileSize - tail->start);
    qint64 at = endRecordIn(tail->bytes);
    if (at < 0 && tail->start > 0) {
        tail->start = std::max<qint64>(0, fileSize - endRecordSize - maxCommentSize);
        tail->bytes = readAt(file, tail->start, fileSize - tail->start);
        at = endRecordIn(tail->bytes);
    }
    if (at < 0 || tail->bytes.size() != fileSize - tail->start)
        return false;
    const QByteArray &end = tail->bytes;
    const quint32 entries = le16(end, at + 10);
    const quint32 size = le32(end, at + 12);
    const quint32 offset = le32(end, at + 16);
    const bool oneDisk = le16(end, at + 4) == 0 && le16(end, at + 6) == 0 && le16(end, at + 8) == entries;
    if (!oneDisk || entries == 0xffff || size == zip64Marker || offset == zip64Marker)
        return false;
    // The directory must end where the end record starts: a ZIP64 record in between, or
    // offsets that do not fit (data before the archive), are libarchive's to sort out.
    if (qint64(offset) + size != tail->start + at || size > maxDirectorySize)
        return false;
    *location = {offset, size, int(entries)};
    return true;
}

QStringList namesIn(const QByteArray &records, const Location &location)
{
    QList<std::pair<quint32, QString>> entries;
    qint64 at = 0;
    for (int i = 0; i < location.entries; ++i) {
        if (at + entryRecordSize > records.size()
            || QByteArrayView(records.constData() + at, entrySignature.size()) != entrySignature)
            return {};
        const qint64 nameSize = le16(records, at + 28);
        const qint64 next = at + entryRecordSize + nameSize + le16(records, at + 30) + le16(records, at + 32);
        const quint32 offset = le32(records, at + 42);
        if (next > records.size() || le32(records, at + 20) == zip64Marker
            || le32(records, at + 24) == zip64Marker || le16(records, at + 34) != 0 || offset >= location.offset)
            return {};
        // libarchive hands a name on as its bytes; one that is not UTF-8 would not read
        // back as the same text.
        const QByteArray bytes = records.mid(at + entryRecordSize, nameSize);
        const QString name = QString::fromUtf8(bytes);
        if (name.toUtf8() != bytes)
            return {};
        entries.append({offset, name});
        at = next;
    }
    if (at != records.size())
        return {};
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    const auto sameOffset = [](const auto &a, const auto &b) { return a.first == b.first; };
    if (std::adjacent_find(entries.cbegin(), entries.cend(), sameOffset) != entries.cend())
        return {};
    QStringList names;
    for (const auto &entry : entries)
        names.append(entry.second);
    return names;
}

} // namespace

QStringList CentralDirectory::entryNames(QFile *file)
{
    Tail tail;
    Location location;
    if (!locate(file, &tail, &location))
        return {};
    const QByteArray records = location.offset >= tail.start
        ? tail.bytes.mid(location.offset - tail.start, location.size)
        : readAt(file, location.offset, location.size);
    if (records.size() != location.size)
        return {};
    return namesIn(records, location);
}
