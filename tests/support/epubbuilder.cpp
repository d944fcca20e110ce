/*
 * Builds ZIP archives in memory for EPUB tests without an archive library. Entries are collected
 * in the order added. archive() turns each entry into a Record through makeRecord, writes its
 * local header and data to the output, and collects its central directory entry in a second buffer
 * that is appended at the end with the end record. The per-entry Options are all applied in
 * makeRecord and the put helpers. The static document builders supply the XML a minimal EPUB 3
 * book needs.
 */
#include "epubbuilder.h"

#include "testfiles.h"

namespace {

// Bitwise CRC-32 as ZIP uses it, with the reflected polynomial, an all-ones start and a final
// inversion; 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
// polynomial is XORed in without a branch.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// qCompress gives a 4-byte length, a 2-byte zlib header, the deflate stream and a 4-byte
// checksum; ZIP wants the bare deflate stream.
QByteArray rawDeflate(const QByteArray &data)
{
    // Empty data gets a fixed two-byte stream instead of a slice of qCompress output.
    if (data.isEmpty())
        return QByteArray("\x03\x00", 2);
    const QByteArray zlib = qCompress(data);
    // Drops 6 leading and 4 trailing bytes: for a 20-byte qCompress result the deflate stream is
    // bytes 6 to 15, 10 bytes long.
    return zlib.mid(6, zlib.size() - 10);
}

void put16(QByteArray *out, quint32 value)
{
    out->append(char(value & 0xff));
    out->append(char((value >> 8) & 0xff));
}

void put32(QByteArray *out, quint32 value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// One entry as it goes into the file.
struct Record
{
    // name holds the encoded name bytes, data the bytes written after the header (compressed or
    // not), size the uncompressed length, and offset the local header's position, which archive()
    // fills in.
    QByteArray name;
    QByteArray data;
    quint32 crc;
    quint32 size;
    quint32 flags;
    quint32 method;
    quint32 time;
    quint32 date;
    quint32 attributes;
    quint32 offset;
    bool zip64;
};

// ZIP64 keeps the real value in an extra field and this in the header's own.
const quint32 zip64Marker = 0xffffffff;

bool isAscii(const QByteArray &text)
{
    for (const char c : text) {
        if (quint8(c) >= 0x80)
            return false;
    }
    return true;
}

// Writes the CRC, then the compressed size (the bytes in data), then the uncompressed size; under
// ZIP64 both sizes become the marker.
void putSizes(QByteArray *out, const Record &record)
{
    put32(out, record.crc);
    put32(out, record.zip64 ? zip64Marker : quint32(record.data.size()));
    put32(out, record.zip64 ? zip64Marker : record.size);
}

void put64(QByteArray *out, quint64 value)
{
    put32(out, quint32(value & 0xffffffffu));
    put32(out, quint32(value >> 32));
}

// The ZIP64 extra field: both sizes, and in the central directory the offset too.
QByteArray zip64Extra(const Record &record, bool central)
{
    QByteArray extra;
    if (!record.zip64)
        return extra;
    // Header ID 1, then the data length: two 8-byte sizes give 16, and the central copy's extra
    // 8-byte offset gives 24; the uncompressed size comes before the compressed one.
    put16(&extra, 0x0001);
    put16(&extra, central ? 24 : 16);
    put64(&extra, record.size);
    put64(&extra, quint64(record.data.size()));
    if (central)
        put64(&extra, record.offset);
    return extra;
}

void putCommon(QByteArray *out, const Record &record)
{
    // Version needed to extract is 45 when ZIP64 fields are used, 20 otherwise.
    put16(out, record.zip64 ? 45 : 20);
    put16(out, record.flags);
    put16(out, record.method);
    put16(out, record.time);
    put16(out, record.date);
}

void putLocal(QByteArray *out, const Record &record)
{
    // Flag bit 3 leaves CRC and sizes as 12 zero bytes in the header and writes them in a signed
    // data descriptor after the data.
    const bool afterData = record.flags & 0x0008;
    put32(out, 0x04034b50);
    putCommon(out, record);
    if (afterData)
        out->append(12, '\0');
    else
        putSizes(out, record);
    const QByteArray extra = zip64Extra(record, false);
    put16(out, quint32(record.name.size()));
    put16(out, quint32(extra.size()));
    *out += record.name;
    *out += extra;
    *out += record.data;
    if (afterData) {
        put32(out, 0x08074b50);
        putSizes(out, record);
    }
}

void putCentral(QByteArray *out, const Record &record)
{
    const QByteArray extra = zip64Extra(record, true);
    put32(out, 0x02014b50);
    put16(out, (3 << 8) | 20); // made on Unix, so the permissions count
    putCommon(out, record);
    putSizes(out, record);
    put16(out, quint32(record.name.size()));
    put16(out, quint32(extra.size()));
    out->append(6, '\0'); // comment length, disk, internal attributes
    put32(out, record.attributes);
    // Under ZIP64 the real offset is in the extra field written below.
    put32(out, record.zip64 ? zip64Marker : record.offset);
    *out += record.name;
    *out += extra;
}

Record makeRecord(const QString &name, const QByteArray &data, EpubBuilder::Options options, int index)
{
    Record record;
    // Either Latin-1 option encodes the name as Latin-1, but only Latin1Name turns the UTF-8 flag
    // off, so MislabelledLatin1Name gives Latin-1 bytes flagged as UTF-8.
    const bool latin1 = options & (EpubBuilder::Latin1Name | EpubBuilder::MislabelledLatin1Name);
    const bool utf8Flag = !options.testFlag(EpubBuilder::Latin1Name);
    record.name = latin1 ? name.toLatin1() : name.toUtf8();
    const bool stored = options.testFlag(EpubBuilder::Stored);
    record.data = stored ? data : rawDeflate(data);
    // The CRC covers the uncompressed data; WrongCrc XORs it with a nonzero constant, so the
    // stored value never matches.
    record.crc = crc32(data) ^ (options.testFlag(EpubBuilder::WrongCrc) ? 0x5a5a5a5au : 0u);
    record.size = quint32(data.size());
    record.flags = (options.testFlag(EpubBuilder::SizesAfterData) ? 0x0008 : 0)
        | (utf8Flag && !isAscii(record.name) ? 0x0800 : 0);
    record.method = stored ? 0 : 8;
    // One entry every two seconds from 2021-03-04 05:06:08, so that times can be told apart.
    record.time = (5 << 11) | (6 << 5) | quint32(4 + index);
    record.date = ((2021 - 1980) << 9) | (3 << 5) | 4;
    const bool directory = record.name.endsWith('/');
    const quint32 mode = directory ? 040755 : options.testFlag(EpubBuilder::Executable) ? 0100755 : 0100644;
    // The Unix mode goes in the high 16 bits of the external attributes; folders also set the DOS
    // directory bit 0x10 in the low ones.
    record.attributes = (mode << 16) | (directory ? 0x10 : 0);
    record.offset = 0;
    record.zip64 = options.testFlag(EpubBuilder::Zip64);
    return record;
}

} // namespace

bool EpubBuilder::writeBook(const QString &path, const QString &title, const QString &creator)
{
    return EpubBuilder()
        .addMinimalBook(QStringLiteral("OEBPS/content.opf"), packageDocument(title, creator))
        .write(path);
}

QByteArray EpubBuilder::packageDocument(const QString &title, const QString &creator)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                     "unique-identifier=\"bookid\">\n"
                     "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                     "    <dc:identifier id=\"bookid\">urn:uuid:6d2b5b3e-0f7a-4c1e-9a51-3f1c2d4e5f60"
                     "</dc:identifier>\n";
    // A null value leaves the element out, but an empty non-null text still writes an empty
    // element.
    if (!title.isNull())
        xml += "    <dc:title>" + escaped(title) + "</dc:title>\n";
    if (!creator.isNull())
        xml += "    <dc:creator>" + escaped(creator) + "</dc:creator>\n";
    xml += "    <dc:language>en</dc:language>\n"
           "    <meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta>\n"
           "  </metadata>\n"
           "  <manifest>\n"
           "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
           "properties=\"nav\"/>\n"
           "  </manifest>\n"
           "  <spine>\n"
           "    <itemref idref=\"nav\"/>\n"
           "  </spine>\n"
           "</package>\n";
    return xml;
}

QByteArray EpubBuilder::containerDocument(const QString &packagePath)
{
    // The path is escaped because it sits inside an XML attribute.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
           "  <rootfiles>\n"
           "    <rootfile full-path=\""
        + escaped(packagePath)
        + "\" media-type=\"application/oebps-package+xml\"/>\n"
          "  </rootfiles>\n"
          "</container>\n";
}

QByteArray EpubBuilder::navDocument()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
           "lang=\"en\" xml:lang=\"en\">\n"
           "<head><title>Contents</title></head>\n"
           "<body>\n"
           "<nav epub:type=\"toc\"><ol><li><a href=\"nav.xhtml\">Contents</a></li></ol></nav>\n"
           "</body>\n"
           "</html>\n";
}

EpubBuilder &EpubBuilder::addMinimalBook(const QString &packagePath, const QByteArray &package)
{
    // With no slash, lastIndexOf gives -1 and left(0) an empty folder, so nav.xhtml lands at the
    // root; "OEBPS/content.opf" gives "OEBPS/".
    const int slash = packagePath.lastIndexOf(QLatin1Char('/'));
    const QString folder = packagePath.left(slash + 1);
    // The mimetype goes first and uncompressed, where EPUB readers look for it at the start of the
    // archive.
    add(QStringLiteral("mimetype"), "application/epub+zip", Stored);
    add(QStringLiteral("META-INF/container.xml"), containerDocument(packagePath));
    add(packagePath, package);
    return add(folder + QStringLiteral("nav.xhtml"), navDocument());
}

EpubBuilder &EpubBuilder::add(const QString &name, const QByteArray &data, Options options)
{
    // Entries keep the order they are added in, and a repeated name is added again, not merged.
    entries.append({name, data, options});
    return *this;
}

EpubBuilder &EpubBuilder::addDirectory(const QString &name)
{
    return add(name.endsWith(QLatin1Char('/')) ? name : name + QLatin1Char('/'), QByteArray(), Stored);
}

QByteArray EpubBuilder::archive() const
{
    QByteArray out;
    QByteArray directory;
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries.at(i);
        Record record = makeRecord(entry.name, entry.data, entry.options, i);
        // Each local header's offset is the output length before it is written; the central entry
        // records it.
        record.offset = quint32(out.size());
        putLocal(&out, record);
        putCentral(&directory, record);
    }
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    // End record: disk numbers 0, the entry count twice (this disk and total), the directory's
    // size and offset, and an empty comment.
    put32(&out, 0x06054b50);
    put16(&out, 0);
    put16(&out, 0);
    put16(&out, quint32(entries.size()));
    put16(&out, quint32(entries.size()));
    put32(&out, quint32(directory.size()));
    put32(&out, directoryOffset);
    put16(&out, 0);
    return out;
}

bool EpubBuilder::write(const QString &path) const
{
    return TestFiles::write(path, archive());
}
