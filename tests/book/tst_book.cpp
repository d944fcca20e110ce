/*
 * Tests Book against EPUB archives built by EpubBuilder, against byte copies damaged by hand, and
 * against real books: finding and reading the package document and its title and author, editing
 * tags in memory with ChangeTagData, and rewriting the archive with ReplaceContentOpf. Before
 * every test, and before every data row, init gives a fresh temporary folder and a fresh
 * CaptureDestination, so each test can compare the logged Info and Error lines exactly. Helpers in
 * the anonymous namespace check results independently: libzip reads entries back, and small
 * parsers walk the ZIP central directory to compare methods, headers and compressed bytes before
 * and after a rewrite. External tools (file, epubcheck, chattr) check format recognition, validity
 * and unwritable files, and tests skip where these tools or conditions are missing.
 */
#include "book/book.h"
#include "book/ziparchive.h"
#include "log/log.h"

#include "capturedestination.h"
#include "epubbuilder.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

#include <clocale>
#include <ctime>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Sets the process locale for as long as it lives, as a program started under LC_ALL=C runs.
class ProcessLocale
{
public:
    // setlocale with a null name only asks for the current locale. The returned buffer may be
    // reused by the next setlocale call, so it is copied into previous before the switch below.
    explicit ProcessLocale(const char *name)
        : previous(std::setlocale(LC_ALL, nullptr))
    {
        // A name the C library does not know leaves the locale unchanged, and the test then runs
        // in the locale it already had.
        std::setlocale(LC_ALL, name);
    }
    // Restoring on destruction ties the change to a scope. utf8NamesWhateverTheLocale holds the
    // object to the end of the function, and rewriteRoundTrip holds it for one block, so later
    // tests run in the runner's own locale.
    ~ProcessLocale() { std::setlocale(LC_ALL, previous.constData()); }

private:
    // Owned copy of the locale name to return to, kept apart from the C library's own buffer.
    QByteArray previous;
};

// Wraps metadata elements in a minimal OPF 2.0 package whose metadata element declares the dc
// prefix, followed by an empty manifest. Everything from "</metadata>" on is the same for every
// input, which changeTagDataEditsTheRightElement uses to prove that nothing outside the metadata
// moved.
QByteArray packageWithMetadata(const QByteArray &metadata)
{
    // The adjacent literals join at compile time, and adding metadata turns the result into a
    // QByteArray.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">\n"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        + metadata
        + "\n</metadata>\n"
          "<manifest/>\n"
          "</package>\n";
}

// Path of a named real book in the folder set at build time. When that folder is empty the result
// is "/name", and every caller skips before it uses the path.
QString realBook(const QString &name)
{
    return QStringLiteral(TARNWICK_REAL_EPUB_DIR) + QLatin1Char('/') + name;
}

// Deterministic bytes that do not compress away, several copy buffers long.
QByteArray noise(int size)
{
    // Left uninitialized because the loop below overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed makes equal sizes give equal bytes, so the two chapters built from one
    // noise(300000) call are identical, and a test's expected bytes match on every run.
    quint32 state = 12345;
    for (char &byte : bytes) {
        // A linear congruential step whose wrap modulo 2^32 comes from quint32 overflow. Only the
        // top byte is kept, since the low bits of such a generator repeat after short periods and
        // would compress.
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    return bytes;
}

// One entry as an independent reader sees it.
struct ZipEntry
{
    // Entry name from the archive, decoded as UTF-8.
    QString name;
    // Uncompressed content as libzip delivers it. It stays empty when the entry cannot be opened.
    QByteArray data;
    // Modification time as libzip converts it to time_t, which depends on the local time zone.
    // Both readings compared in a test run in the same zone.
    qint64 modified;
    // Upper 16 bits of the external attributes. Makers on Unix store the file mode there, so an
    // Executable entry keeps its execute bits here.
    int mode;
};

// Reads every entry in index order, the order that compareRewritten pairs them in. An archive that
// libzip cannot open gives an empty list, which the size comparisons then report.
QList<ZipEntry> zipEntries(const QString &path)
{
    QList<ZipEntry> entries;
    // zip_discard closes the archive without writing anything back. The deleter runs on every
    // return, including the early one below.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, nullptr), zip_discard);
    // A null pointer here means libzip refused the file, so an empty list is returned.
    if (!archive)
        return entries;
    // Flags 0 count the entries as they lie in the archive, with no pending changes, since nothing
    // is changed here.
    for (zip_int64_t index = 0; index < zip_get_num_entries(archive.get(), 0); ++index) {
        zip_stat_t stat;
        // Only stat.mtime is used from this call.
        zip_stat_index(archive.get(), zip_uint64_t(index), 0, &stat);
        zip_uint8_t system;
        zip_uint32_t attributes;
        // The system byte is read but not compared. Only the attribute bits go into the entry.
        zip_file_get_external_attributes(archive.get(), zip_uint64_t(index), 0, &system, &attributes);
        // Name, empty data, time and mode are set now. The data is appended by the loop below.
        ZipEntry entry{QString::fromUtf8(zip_get_name(archive.get(), zip_uint64_t(index), 0)), QByteArray(),
                       qint64(stat.mtime), int(attributes >> 16)};
        // When an entry cannot be opened, the null handle stops the read loop at once, and the
        // entry keeps empty data.
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(archive.get(), zip_uint64_t(index), 0), zip_fclose);
        // A 64 KiB stack buffer. zip_fread returns 0 at the end and -1 on an error, and both end
        // the loop with what was read so far.
        char buffer[65536];
        zip_int64_t count;
        while (file && (count = zip_fread(file.get(), buffer, sizeof buffer)) > 0)
            entry.data.append(buffer, int(count));
        entries.append(entry);
    }
    return entries;
}

// Little-endian unsigned value of size bytes at offset at, the byte order of every ZIP header
// field. The loop starts from the highest byte: for bytes 0x34 0x12 with size 2 the value becomes
// 0x12, then 0x1234. size is 2 or 4 at every call here.
quint32 le(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// The compression method of each entry, from the archive's central directory.
QMap<QString, int> compressionMethods(const QByteArray &zip)
{
    // Keyed by name, so duplicate names keep the last method, and the map comes out ordered by
    // name rather than by archive order.
    QMap<QString, int> methods;
    // Searches from the end for the end of central directory record. A file that is not a ZIP
    // gives an empty map.
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return methods;
    // Offset 16 of the end record holds where the central directory starts, counted from the start
    // of the file.
    int at = int(le(zip, end + 16, 4));
    // Each central header has a fixed part of 46 bytes that begins with its own signature. The
    // walk ends at the first position that is not such a header, or that is too close to the end
    // of the data.
    while (at + 46 <= zip.size() && zip.mid(at, 4) == QByteArray("PK\x01\x02", 4)) {
        // The name length is at offset 28, and the name starts right after the fixed part.
        const int nameLength = int(le(zip, at + 28, 2));
        // The method is at offset 10: 0 means stored, 8 means deflated.
        methods.insert(QString::fromUtf8(zip.mid(at + 46, nameLength)), int(le(zip, at + 10, 2)));
        // The next header follows the name, the extra field (length at 30) and the comment (length
        // at 32). For "mimetype" with no extra field and no comment, that is 46 + 8 = 54 bytes on.
        at += 46 + nameLength + int(le(zip, at + 30, 2)) + int(le(zip, at + 32, 2));
    }
    return methods;
}

// One entry as its headers and bytes lie in the file.
struct ZipRecord
{
    // Raw name bytes, not decoded, so Latin-1 names and UTF-8 names compare byte for byte.
    QByteArray name;
    // Compression method from the central directory.
    int method;
    // General purpose flags from the local header, which holds the data descriptor bit that
    // compareCopied checks.
    int flags;
    // CRC-32 from the central directory, which stays right even when the local header leaves it
    // for a data descriptor.
    quint32 crc;
    // Time and date from the central directory, read together as one 4-byte value: time at offset
    // 12, date at 14.
    quint32 dosTime;
    // Extra field of the local header.
    QByteArray localExtra;
    // Extra field of the central header. It may differ from the local one, so both are kept.
    QByteArray centralExtra;
    // Compressed bytes as they lie in the file, of the size that the central directory gives.
    QByteArray compressed;
};

// Walks the central directory as compressionMethods does, and follows each header's offset to its
// local header to find the data. The sizes come from the central directory, so an entry whose
// local header leaves its sizes to a data descriptor is still cut at the right length.
QList<ZipRecord> zipRecords(const QByteArray &zip)
{
    QList<ZipRecord> records;
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return records;
    int at = int(le(zip, end + 16, 4));
    while (at + 46 <= zip.size() && zip.mid(at, 4) == QByteArray("PK\x01\x02", 4)) {
        const int nameLength = int(le(zip, at + 28, 2));
        // Extra field length from the central header, needed both to cut the central extra and to
        // step to the next header.
        const int centralExtra = int(le(zip, at + 30, 2));
        // Offset 42 of a central header gives where its local header starts.
        const int local = int(le(zip, at + 42, 4));
        // The local header's own extra field length at offset 28. It may differ from the central
        // one, so the data start is computed from the local fields.
        const int localExtra = int(le(zip, local + 28, 2));
        // Local header of 30 fixed bytes, then the local name (length at 26), then the extra
        // field. Local at 100 with a 17-byte name and no extra puts the data at 147.
        const int dataStart = local + 30 + int(le(zip, local + 26, 2)) + localExtra;
        // Flags from local offset 6, CRC from central offset 16, time from central offset 12. The
        // local extra is the localExtra bytes just before the data, and the compressed size is at
        // central offset 20.
        records.append({zip.mid(at + 46, nameLength), int(le(zip, at + 10, 2)), int(le(zip, local + 6, 2)),
                        le(zip, at + 16, 4), le(zip, at + 12, 4), zip.mid(dataStart - localExtra, localExtra),
                        zip.mid(at + 46 + nameLength, centralExtra),
                        zip.mid(dataStart, int(le(zip, at + 20, 4)))});
        // Same step as in compressionMethods: fixed part, name, extra field and comment (length at
        // 32).
        at += 46 + nameLength + centralExtra + int(le(zip, at + 32, 2));
    }
    return records;
}

// Every entry keeps its name's bytes, order, time and extra fields, and every entry but the
// package document its compression and compressed bytes; mimetype is stored without an
// extra field; no entry has a data descriptor.
void compareCopied(const QByteArray &before, const QByteArray &after, const QStringList &packageEntries)
{
    // Records are paired by index, so a rewrite that reorders entries fails on the names even when
    // the set of names is the same.
    const QList<ZipRecord> old = zipRecords(before);
    const QList<ZipRecord> now = zipRecords(after);
    // QCOMPARE returns from the function on failure, so the loop below only runs when every index
    // is valid for both lists.
    QCOMPARE(now.size(), old.size());
    for (int i = 0; i < old.size(); ++i) {
        QCOMPARE(now.at(i).name, old.at(i).name);
        QCOMPARE(now.at(i).dosTime, old.at(i).dosTime);
        // Bit 3 of the flags means the sizes and CRC follow the data in a descriptor. Rewritten
        // entries must carry them in the local header, even where the original was written with
        // SizesAfterData.
        QCOMPARE(now.at(i).flags & 0x0008, 0);
        // mimetype is checked against fixed content rather than against the old record, because a
        // rewrite turns a deflated mimetype into a stored one, and its method, CRC and bytes then
        // differ from before.
        if (now.at(i).name == "mimetype") {
            QCOMPARE(now.at(i).method, 0);
            QVERIFY(now.at(i).localExtra.isEmpty() && now.at(i).centralExtra.isEmpty());
            // Stored, so the compressed bytes are the plain 20-byte media type.
            QCOMPARE(now.at(i).compressed, QByteArray("application/epub+zip"));
        } else if (!packageEntries.contains(QString::fromUtf8(now.at(i).name))) {
            QCOMPARE(now.at(i).method, old.at(i).method);
            QCOMPARE(now.at(i).crc, old.at(i).crc);
            // QVERIFY2 names the entry on failure instead of printing two large byte arrays.
            QVERIFY2(now.at(i).compressed == old.at(i).compressed, now.at(i).name.constData());
        }
        if (now.at(i).name != "mimetype") {
            QCOMPARE(now.at(i).localExtra, old.at(i).localExtra);
            QCOMPARE(now.at(i).centralExtra, old.at(i).centralExtra);
        }
    }
}

// What file(1) takes the file for.
QString fileType(const QString &path)
{
    // Runs file with -b, so the output is only the type, without the path in front. If file cannot
    // start, the output is empty and no expected prefix matches.
    QProcess file;
    file.start(QStringLiteral("file"), {QStringLiteral("-b"), path});
    // Waits up to the default 30 seconds. The output read below is whatever arrived by then.
    file.waitForFinished();
    return QString::fromUtf8(file.readAllStandardOutput()).trimmed();
}

// epubcheck's errors without their positions, which move when the package document is rewritten.
QSet<QString> epubcheckErrors(const QString &path)
{
    // Runs the epubcheck jar and reduces its ERROR and FATAL lines to comparable strings. Warnings
    // and other lines do not match the expression and are dropped.
    QProcess check;
    // Merged channels collect the messages whichever stream epubcheck writes them to.
    check.setProcessChannelMode(QProcess::MergedChannels);
    // Started through java with a fixed jar path, the same path rewrittenBooksPassEpubcheck tests
    // for before it calls here.
    check.start(QStringLiteral("java"), {QStringLiteral("-jar"), QStringLiteral("/usr/bin/epubcheck"), path});
    // Five minutes at most. A timeout turns into a single error string, which callers treat like
    // any other error.
    if (!check.waitForFinished(300000))
        return {QStringLiteral("epubcheck did not finish")};
    // Groups: 1 severity, 2 message code, 3 the book path with the entry inside it, 4 the message.
    // The "(line,column)" between them is matched but not captured; "-?" allows the -1 given when
    // there is no position.
    const QRegularExpression error(
        QStringLiteral("^(ERROR|FATAL)\\((\\S+)\\): (.*)\\(-?\\d+,-?\\d+\\): (.*)$"));
    QSet<QString> errors;
    // readAll reads the merged output, so lines from either stream are matched alike.
    for (const QString &line : QString::fromUtf8(check.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = error.match(line.trimmed());
        if (match.hasMatch())
            errors.insert(match.captured(2) + QLatin1Char(' ') + match.captured(3).mid(path.size())
                          + QStringLiteral(": ") + match.captured(4));
    }
    return errors;
}

// Makes a folder or file unchangeable even for root, where the file system allows it.
bool makeImmutable(const QString &path, bool on)
{
    // True only when chattr ran and exited with 0. An unsupported file system, missing rights or a
    // chattr that cannot start all give false.
    return QProcess::execute(QStringLiteral("chattr"), {QLatin1String(on ? "+i" : "-i"), path}) == 0;
}

// The archive with the signature of its index-th local header broken, as in a damaged file.
QByteArray withDamagedHeader(QByteArray zip, int index)
{
    // Each search starts one byte past the previous hit, so after the loop at is the offset of
    // local header number index, counted from 0.
    int at = -1;
    for (int i = 0; i <= index; ++i)
        at = zip.indexOf(QByteArray("PK\x03\x04", 4), at + 1);
    // Overwriting only the first byte breaks the signature, while every size and offset stays as
    // it was, so the central directory still points at the right places.
    if (at >= 0)
        zip[at] = 'X';
    return zip;
}

// The archive with the name in its index-th local header replaced by one of the same length,
// leaving the central directory as it was.
QByteArray withLocalName(QByteArray zip, int index, const QByteArray &name)
{
    // Same search as withDamagedHeader: at ends on the index-th local header signature.
    int at = -1;
    for (int i = 0; i <= index; ++i)
        at = zip.indexOf(QByteArray("PK\x03\x04", 4), at + 1);
    // Offset 26 holds the local name length. Only its low byte is compared, which is enough for
    // the short names used here. On a mismatch the archive is returned unchanged.
    if (at >= 0 && quint8(zip.at(at + 26)) == name.size())
        zip.replace(at + 30, name.size(), name);
    return zip;
}

// The archive with a comment after its end record, which then is no longer the last 22 bytes.
QByteArray withComment(QByteArray zip, const QByteArray &comment)
{
    // Assumes an archive without a comment, whose last two bytes are the end record's zero comment
    // length. These bytes are replaced by the new length, low byte first: 40000 is 0x9C40, so 0x40
    // and then 0x9C.
    zip.chop(2);
    zip.append(char(comment.size() & 0xff));
    zip.append(char(comment.size() >> 8));
    return zip + comment;
}

} // namespace

// QTest runs the private slots in declaration order and calls init before each one. A slot ending
// in _data fills the rows for the slot of the same name without that suffix, and the slot then
// runs once per row.
class TestBook : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void emptyBook();
    void readsTitleAndAuthor_data();
    void readsTitleAndAuthor();
    void findsPackageDocument_data();
    void findsPackageDocument();
    void refusesUnreadableBooks_data();
    void refusesUnreadableBooks();
    void refusesOversizedPackageDocument();
    void readsThroughCentralDirectory_data();
    void readsThroughCentralDirectory();
    void settledTimeZoneKeepsEntryTimes();
    void logsEveryStep();
    void tagsAreReadOnce();
    void utf8NamesWhateverTheLocale_data();
    void utf8NamesWhateverTheLocale();
    void readsRealBooks_data();
    void readsRealBooks();

    void changeTagData_data();
    void changeTagData();
    void changeTagDataKeepsLayout();
    void changeTagDataEditsTheRightElement_data();
    void changeTagDataEditsTheRightElement();
    void changeKeepsEncoding_data();
    void changeKeepsEncoding();
    void rewriteWorksFromTheFileAsItIs();
    void changeTagDataInPlace();
    void entityExpansionIsBounded();
    void rewriteRoundTrip_data();
    void rewriteRoundTrip();
    void failedRewriteLeavesBookUntouched_data();
    void failedRewriteLeavesBookUntouched();
    void failedReplaceLeavesBookUntouched();
    void rewriteThroughLongPath();
    void rewriteIgnoresLeftoverLink();
    void validateArchive_data();
    void validateArchive();
    void rewritesRealBooks_data();
    void rewritesRealBooks();
    void rewrittenBooksPassEpubcheck_data();
    void rewrittenBooksPassEpubcheck();

private:
    // Absolute path of a file in this test's folder. Book::Initialize gets the same file as a
    // relative name plus dir->path().
    QString bookPath(const QString &relativePath) const;
    // Writes package into a fresh minimal book named back.epub and reads the title or the author
    // back. The marker strings returned on failure never equal an expected value.
    QString readBack(const QByteArray &package, int tagKind);
    // Compares libzip readings before and after a rewrite: package entries must hold the new
    // package, and every other entry its old bytes.
    void compareRewritten(const QList<ZipEntry> &before, const QList<ZipEntry> &after,
                          const QStringList &packageEntries, const QByteArray &package);

    // Log lines recorded since the last init or clear(). Tests compare them by level.
    QSharedPointer<CaptureDestination> capture;
    // Held through a pointer so that init can replace it. Replacing it destroys the previous
    // QTemporaryDir, which deletes that test's folder and everything in it.
    std::unique_ptr<QTemporaryDir> dir;
};

// QTest calls init before every test function and, for data-driven ones, before every row, so rows
// of one function are separate too.
void TestBook::init()
{
    // A fresh folder per test, so that no test sees the files of another.
    dir = std::make_unique<QTemporaryDir>();
    // A fresh capture per test keeps messages from earlier tests out of the exact list
    // comparisons.
    capture = CaptureDestination::install();
}

QString TestBook::bookPath(const QString &relativePath) const
{
    // Plain string concatenation. A relativePath with folders in it needs those folders to be made
    // by whoever writes the file.
    return dir->path() + QLatin1Char('/') + relativePath;
}

// A Book that was never initialized reports Ok, with empty package bytes and empty paths.
void TestBook::emptyBook()
{
    Book book;
    // lastStatus is an int, so the enum is cast for QCOMPARE to compare like types.
    QCOMPARE(book.lastStatus(), int(Book::StatusOk));
    QVERIFY(book.ContentOpf().isEmpty());
    QVERIFY(book.RelativePath().isEmpty());
    QVERIFY(book.RootPath().isEmpty());
}

// Each row gives metadata and the title and author that reading should find. An empty expectation
// also means that the getter leaves StatusNotFound, as readsTitleAndAuthor checks.
void TestBook::readsTitleAndAuthor_data()
{
    QTest::addColumn<QByteArray>("metadata");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");

    QTest::newRow("plain") << QByteArray("<dc:title>Emma</dc:title><dc:creator>Jane Austen</dc:creator>")
                           << "Emma"
                           << "Jane Austen";
    // Neither creator has a role, so the first one in document order is the author.
    QTest::newRow("two creators, the first wins")
        << QByteArray("<dc:title>T</dc:title><dc:creator>First</dc:creator><dc:creator>Second</dc:creator>")
        << "T"
        << "First";
    // Both the self-closed title and the one with no text are passed over until one has text.
    QTest::newRow("empty title followed by a titled one")
        << QByteArray("<dc:title/><dc:title></dc:title><dc:title>Second</dc:title><dc:creator>A</dc:creator>")
        << "Second"
        << "A";
    // Pretty-printed metadata reads as its words.
    QTest::newRow("white space trimmed and collapsed")
        << QByteArray("<dc:title>  Spaced \n\t out </dc:title><dc:creator>\n    Jane   Doe\n  </dc:creator>")
        << "Spaced out"
        << "Jane Doe";
    // Whitespace-only text counts as no text. With no creator, the author is empty.
    QTest::newRow("white space only is no text")
        << QByteArray("<dc:title> \n </dc:title><dc:title>Real</dc:title>") << "Real"
        << "";
    // U+00A0 is outside XML's white space (space, tab, CR, LF), so it stays in the title at both
    // ends.
    QTest::newRow("no-break space is not XML white space")
        << QByteArray("<dc:title>\xc2\xa0T\xc2\xa0</dc:title>") << QString::fromUtf8("\xc2\xa0T\xc2\xa0")
        << "";
    // The author is the creator whose role is author, else the first without a role.
    QTest::newRow("editor before the author, EPUB 2 roles") << QByteArray(
        "<dc:creator xmlns:opf=\"http://www.idpf.org/2007/opf\" opf:role=\"edt\">Ed</dc:creator>"
        "<dc:creator xmlns:opf=\"http://www.idpf.org/2007/opf\" opf:role=\"aut\">Ann</dc:creator>")
                                                            << ""
                                                            << "Ann";
    // In EPUB 3 the role is a meta element whose refines attribute points at the creator's id.
    // Here the second creator's meta says aut.
    QTest::newRow("illustrator before the author, EPUB 3 refines")
        << QByteArray("<dc:creator id=\"c1\">Ill</dc:creator><meta refines=\"#c1\" property=\"role\" "
                      "scheme=\"marc:relators\">ill</meta><dc:creator id=\"c2\">Ann</dc:creator>"
                      "<meta refines=\"#c2\" property=\"role\" scheme=\"marc:relators\">aut</meta>")
        << ""
        << "Ann";
    // Bob has no role and Ill has a non-author role, so the creator without a role wins even
    // though it comes later.
    QTest::newRow("illustrator before a creator without role") << QByteArray(
        "<dc:creator id=\"c1\">Ill</dc:creator><meta refines=\"#c1\" property=\"role\">ill</meta>"
        "<dc:creator>Bob</dc:creator>") << ""
                                                               << "Bob";
    // With no aut role and no creator without a role, the first creator is taken.
    QTest::newRow("only creators with other roles: the first") << QByteArray(
        "<dc:creator xmlns:opf=\"http://www.idpf.org/2007/opf\" opf:role=\"edt\">Ed</dc:creator>"
        "<dc:creator xmlns:opf=\"http://www.idpf.org/2007/opf\" opf:role=\"ill\">Ill</dc:creator>")
                                                               << ""
                                                               << "Ed";
    // The numeric character reference is resolved to an apostrophe in the result.
    QTest::newRow("character reference resolved")
        << QByteArray("<dc:title>T</dc:title><dc:creator>Developer&#x27;s Team</dc:creator>") << "T"
        << "Developer's Team";
    // UTF-8 text passes through unchanged. With no creator element the author is empty.
    QTest::newRow("non-ASCII text") << QByteArray("<dc:title>Debian \xe5\xb0\x8f\xe5\x8f\xb2</dc:title>")
                                    << QString::fromUtf8("Debian \xe5\xb0\x8f\xe5\x8f\xb2") << "";
    // Reading compares local names, so a Dublin Core element without the dc prefix counts.
    QTest::newRow("default namespace without dc prefix")
        << QByteArray("<title xmlns=\"http://purl.org/dc/elements/1.1/\">Plain</title>"
                      "<creator xmlns=\"http://purl.org/dc/elements/1.1/\">Writer</creator>")
        << "Plain"
        << "Writer";
    // A title alone gives an empty author with StatusNotFound.
    QTest::newRow("no creator") << QByteArray("<dc:title>Alone</dc:title>") << "Alone"
                                << "";
    // The element that the title passes over is the author's.
    QTest::newRow("creator as the first child of a title")
        << QByteArray("<dc:title><dc:creator>Inner</dc:creator></dc:title><dc:title>Outer</dc:title>")
        << "Outer"
        << "Inner";
    // The first title starts with a comment, so it is passed over for the next one.
    QTest::newRow("element starting with a comment is passed over")
        << QByteArray("<dc:title><!-- c -->Hidden</dc:title><dc:title>Shown</dc:title>") << "Shown"
        << "";
}

// Builds a minimal book around the row's metadata and reads it back, checking each getter's result
// and the status it leaves.
void TestBook::readsTitleAndAuthor()
{
    QFETCH(QByteArray, metadata);
    QFETCH(QString, title);
    QFETCH(QString, author);
    // The same bytes that are written are also the expected ContentOpf, so reading must return the
    // package document unaltered.
    const QByteArray package = packageWithMetadata(metadata);
    QVERIFY(
        EpubBuilder().addMinimalBook(QStringLiteral("OEBPS/content.opf"), package).write(bookPath("b.epub")));

    Book book;
    // Initialize takes the path relative to the root folder, and the root separately.
    QCOMPARE(book.Initialize(QStringLiteral("b.epub"), dir->path()), int(Book::StatusOk));
    QCOMPARE(book.ContentOpf(), package);
    QCOMPARE(book.Title(), title);
    // lastStatus reflects the most recent getter: Ok when a title was found, StatusNotFound when
    // it was empty.
    QCOMPARE(book.lastStatus(), title.isEmpty() ? int(Book::StatusNotFound) : int(Book::StatusOk));
    QCOMPARE(book.Author(), author);
    QCOMPARE(book.lastStatus(), author.isEmpty() ? int(Book::StatusNotFound) : int(Book::StatusOk));
}

// Rows of archives, each with the exact bytes ContentOpf must return, which for some rows are two
// documents joined.
void TestBook::findsPackageDocument_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("contentOpf");

    // Two different packages, so a row can tell which entry, or which pair, was read.
    const QByteArray first = EpubBuilder::packageDocument(QStringLiteral("First"), QStringLiteral("A"));
    const QByteArray second = EpubBuilder::packageDocument(QStringLiteral("Second"), QStringLiteral("B"));
    // Upper-case name and extension in another folder: matching the name ignores case.
    QTest::newRow("content.opf inside OPS, upper case")
        << EpubBuilder().addMinimalBook(QStringLiteral("OPS/Content.OPF"), first).archive() << first;
    // container.xml decides, so the .bak entry next to the package document is not read.
    QTest::newRow("container.xml names content.opf, content.opf.bak is not read")
        << EpubBuilder()
               .addMinimalBook(QStringLiteral("OEBPS/content.opf"), first)
               .add(QStringLiteral("OEBPS/content.opf.bak"), second)
               .archive()
        << first;
    // Without container.xml, each entry named content.opf or content.opf.bak is taken, and their
    // bytes are joined in the order the archive holds them.
    QTest::newRow("no container.xml: content.opf and content.opf.bak, joined in archive order")
        << EpubBuilder()
               .add(QStringLiteral("OEBPS/content.opf"), first)
               .add(QStringLiteral("OEBPS/content.opf.bak"), second)
               .archive()
        << first + second;
    // The rootfile container.xml names is missing, so the lookup by name finds OEBPS/content.opf
    // instead.
    QTest::newRow("container.xml names a missing entry: the name decides")
        << EpubBuilder()
               .add(QStringLiteral("META-INF/container.xml"),
                    EpubBuilder::containerDocument(QStringLiteral("OEBPS/package.opf")))
               .add(QStringLiteral("OEBPS/content.opf"), first)
               .archive()
        << first;
    // Zipped on macOS: each file has a binary resource fork beside it.
    const QByteArray fork("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24);
    // The fork entries are named like the package document, one of them in the same folder, yet
    // only the real document is read.
    QTest::newRow("AppleDouble forks are never the package document")
        << EpubBuilder()
               .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
               .add(QStringLiteral("__MACOSX/OEBPS/._content.opf"), fork)
               .add(QStringLiteral("OEBPS/content.opf"), first)
               .add(QStringLiteral("OEBPS/._content.opf"), fork)
               .archive()
        << first;
    // package.opf would not be found by name, only through container.xml.
    QTest::newRow("package document named only by container.xml")
        << EpubBuilder().addMinimalBook(QStringLiteral("OEBPS/package.opf"), first).archive() << first;
    // Streaming writers leave sizes out of the local header; the data is read to its end.
    QTest::newRow("sizes only after the data")
        << EpubBuilder()
               .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
               .add(QStringLiteral("content.opf"), first, EpubBuilder::SizesAfterData)
               .archive()
        << first;
    // Method 0: the bytes are read without inflating.
    QTest::newRow("stored package document")
        << EpubBuilder().add(QStringLiteral("content.opf"), second, EpubBuilder::Stored).archive() << second;
    // The damaged chapter is never read, so it causes no error, as findsPackageDocument checks
    // with an empty Error list.
    QTest::newRow("damaged entry other than the package document")
        << EpubBuilder()
               .addMinimalBook(QStringLiteral("OEBPS/content.opf"), first)
               .add(QStringLiteral("OEBPS/broken.xhtml"), "<html/>", EpubBuilder::WrongCrc)
               .archive()
        << first;
}

// Writes the row's archive as raw bytes and checks that the book opens with the expected package
// bytes and logs no error.
void TestBook::findsPackageDocument()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, contentOpf);
    // Written byte for byte, so the archives damaged by hand reach Book as they are.
    QVERIFY(TestFiles::write(bookPath("found.epub"), archive));

    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("found.epub"), dir->path()), int(Book::StatusOk));
    QCOMPARE(book.lastStatus(), int(Book::StatusOk));
    QCOMPARE(book.ContentOpf(), contentOpf);
    // Passing over unneeded or damaged entries must be silent.
    QVERIFY(capture->messages(Logging::Error).isEmpty());
}

// Each row has the file content, the status Initialize must return and the exact Error lines,
// including the doubled and trailing spaces of the log format.
void TestBook::refusesUnreadableBooks_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("errors");

    const QByteArray package = EpubBuilder::packageDocument(QStringLiteral("T"), QStringLiteral("A"));
    // The codes are libzip's: 19 is "not a zip archive", 7 a checksum error.
    const QStringList openError{QStringLiteral("archive_read_open_memory return error code -  19 ")};
    // Logged whenever no entry qualifies as the package document, whatever the reason.
    const QStringList notFound{QStringLiteral("content.opf not found in epub archive  ")};

    // Not a ZIP at all: the archive fails to open.
    QTest::newRow("plain text file") << QByteArray("This is no book.\n") << int(Book::StatusArchiveError)
                                     << openError;
    // An empty file fails to open with the same code as text.
    QTest::newRow("empty file") << QByteArray() << int(Book::StatusArchiveError) << openError;
    // A valid ZIP with entries, none of them a package document.
    QTest::newRow("ZIP without a package document")
        << EpubBuilder()
               .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
               .add(QStringLiteral("OEBPS/chapter.xhtml"), "<html/>")
               .archive()
        << int(Book::StatusNotFound) << notFound;
    // An archive with no entries opens, but holds nothing to find.
    QTest::newRow("ZIP without entries") << EpubBuilder().archive() << int(Book::StatusNotFound) << notFound;
    // The only entry is container.xml, and the name it gives is absent, so the lookup by name
    // finds nothing either.
    QTest::newRow("container.xml names a missing entry")
        << EpubBuilder()
               .add(QStringLiteral("META-INF/container.xml"),
                    EpubBuilder::containerDocument(QStringLiteral("OEBPS/package.opf")))
               .archive()
        << int(Book::StatusNotFound) << notFound;
    // A damaged package document must not be read as zeros or as a part of itself.
    QTest::newRow("damaged package document")
        << EpubBuilder().add(QStringLiteral("content.opf"), package, EpubBuilder::WrongCrc).archive()
        << int(Book::StatusArchiveError)
        << QStringList{QStringLiteral("archive_read_data return error code -  7 ")};
    // The fork's name matches the package document's, but forks never count, so nothing is found.
    QTest::newRow("only an AppleDouble fork named like the package document")
        << EpubBuilder().add(QStringLiteral("__MACOSX/._content.opf"), package).archive()
        << int(Book::StatusNotFound) << notFound;
}

// Runs Initialize on the row's bytes and compares the returned status, lastStatus and the Error
// lines.
void TestBook::refusesUnreadableBooks()
{
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QStringList, errors);
    QVERIFY(TestFiles::write(bookPath("bad.epub"), content));

    Book book;
    // Initialize returns the same status that lastStatus keeps afterwards.
    QCOMPARE(book.Initialize(QStringLiteral("bad.epub"), dir->path()), status);
    QCOMPARE(book.lastStatus(), status);
    QCOMPARE(capture->messages(Logging::Error), errors);
}

// The document is one byte over maxDocumentSize. The book is refused with an archive error and the
// entry's name, and ContentOpf stays within the limit even after the failure.
void TestBook::refusesOversizedPackageDocument()
{
    // Compresses to a few kilobytes but would unpack to more than the limit.
    const QByteArray huge(int(Book::maxDocumentSize) + 1, ' ');
    // Written deflated by default, so a run of spaces this long takes little room in the archive.
    QVERIFY(EpubBuilder().add(QStringLiteral("content.opf"), huge).write(bookPath("bomb.epub")));

    // The size check must stop the read before the whole document is unpacked into memory.
    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("bomb.epub"), dir->path()), int(Book::StatusArchiveError));
    QCOMPARE(capture->messages(Logging::Error),
             QStringList{QStringLiteral("entry too large -  \"content.opf\" ")});
    // The limit holds even for whatever was read before the refusal.
    QVERIFY(book.ContentOpf().size() <= Book::maxDocumentSize);
}

// Archives whose local headers are damaged, renamed or surrounded by extra bytes, each with the
// expected status, package bytes and Error lines.
void TestBook::readsThroughCentralDirectory_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentOpf");
    QTest::addColumn<QStringList>("errors");

    const QByteArray first = EpubBuilder::packageDocument(QStringLiteral("First"), QStringLiteral("A"));
    const QByteArray second = EpubBuilder::packageDocument(QStringLiteral("Second"), QStringLiteral("B"));
    // 300000 incompressible bytes make each chapter large in the file, which puts the entries
    // before and after it far apart.
    const QByteArray chapter = noise(300000);
    // Entries 0 to 4: mimetype, container.xml, the package document, two large chapters.
    auto book = [&](EpubBuilder::Options options) {
        // Same structure for every row, with options applied to all entries but mimetype, so entry
        // indexes stay fixed for withDamagedHeader.
        return EpubBuilder()
            .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
            .add(QStringLiteral("META-INF/container.xml"),
                 EpubBuilder::containerDocument(QStringLiteral("OEBPS/content.opf")), options)
            .add(QStringLiteral("OEBPS/content.opf"), first, options)
            .add(QStringLiteral("OEBPS/chapter1.xhtml"), chapter, options)
            .add(QStringLiteral("OEBPS/chapter2.xhtml"), chapter, options)
            .archive();
    };
    // Entries 0 to 4: mimetype, content.opf, a large chapter, content.opf.bak, a large chapter.
    auto twoPackages = [&](EpubBuilder::Options options) {
        // The two package entries are separated by a large chapter. Without container.xml both are
        // read and joined.
        return EpubBuilder()
            .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
            .add(QStringLiteral("OEBPS/content.opf"), first, options)
            .add(QStringLiteral("OEBPS/chapter1.xhtml"), chapter, options)
            .add(QStringLiteral("OEBPS/content.opf.bak"), second, options)
            .add(QStringLiteral("OEBPS/chapter2.xhtml"), chapter, options)
            .archive();
    };

    // The central directory tells where each entry lies: entries that are not needed are
    // never read, and a local header whose signature is damaged is passed over.
    QTest::newRow("damaged header after the package document")
        << withDamagedHeader(book(EpubBuilder::Deflated), 3) << int(Book::StatusOk) << first << QStringList();
    // Index 1 is container.xml. Its local header is broken, yet the book opens from the central
    // directory.
    QTest::newRow("damaged header before the package document")
        << withDamagedHeader(book(EpubBuilder::Deflated), 1) << int(Book::StatusOk) << first << QStringList();
    // Even the package document's own local signature is not checked: its data is found through
    // the central directory.
    QTest::newRow("damaged header of the package document")
        << withDamagedHeader(book(EpubBuilder::Deflated), 2) << int(Book::StatusOk) << first << QStringList();
    // Stored entries keep the chapter at full size between the two package entries, and the
    // damaged header is that chapter's.
    QTest::newRow("content.opf entries far apart, damaged header between them")
        << withDamagedHeader(twoPackages(EpubBuilder::Stored), 2) << int(Book::StatusOk) << first + second
        << QStringList();
    // The comment itself contains the end record's signature.
    QTest::newRow("comment after the end record")
        << withComment(book(EpubBuilder::Deflated), "PK\x05\x06 made by hand") << int(Book::StatusOk) << first
        << QStringList();
    // A 40000-byte comment puts the end record that far before the end of the file.
    QTest::newRow("long comment after the end record")
        << withComment(book(EpubBuilder::Deflated), QByteArray(40000, 'c')) << int(Book::StatusOk) << first
        << QStringList();
    // Zip64 entries carry their sizes in extra fields.
    QTest::newRow("ZIP64 entries") << twoPackages(EpubBuilder::Zip64) << int(Book::StatusOk) << first + second
                                   << QStringList();
    // Zeros after the end record, which is then no longer at the end of the file.
    QTest::newRow("bytes after the end record") << twoPackages(EpubBuilder::Stored) + QByteArray(100, '\0')
                                                << int(Book::StatusOk) << first + second << QStringList();
    // libzip takes offsets as they are written: an archive behind a stub is not a book.
    QTest::newRow("data before the archive")
        << QByteArray("MZ self-extracting stub ") + twoPackages(EpubBuilder::Stored)
        << int(Book::StatusArchiveError) << QByteArray()
        << QStringList{QStringLiteral("archive_read_open_memory return error code -  19 ")};
    // Neither mimetype nor container.xml, so both package entries are found by name. The entry
    // with the Latin-1 name is written last, with the option of the row.
    auto latin1Name = [&](EpubBuilder::Options option) {
        return EpubBuilder()
            .add(QStringLiteral("OEBPS/content.opf"), first)
            .add(QStringLiteral("OEBPS/chapter1.xhtml"), chapter)
            .add(QStringLiteral("OEBPS/content.opf.bak"), second)
            .add(QString::fromLatin1("OEBPS/caf\xe9.xhtml"), "<html/>", option)
            .archive();
    };
    // A Latin-1 name without the UTF-8 flag does not stop the read, and both package entries are
    // still joined.
    QTest::newRow("name in Latin-1") << latin1Name(EpubBuilder::Latin1Name) << int(Book::StatusOk)
                                     << first + second << QStringList();
    // A name flagged as UTF-8 that is not makes the directory inconsistent for libzip.
    QTest::newRow("name in Latin-1 flagged as UTF-8")
        << latin1Name(EpubBuilder::MislabelledLatin1Name) << int(Book::StatusArchiveError) << QByteArray()
        << QStringList{QStringLiteral("archive_read_open_memory return error code -  21 ")};
    // The names are the directory's; local headers that disagree do not count.
    const QByteArray small = EpubBuilder()
                                 .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
                                 .add(QStringLiteral("META-INF/container.xml"), "<container/>")
                                 .add(QStringLiteral("OEBPS/content.opf"), first)
                                 .add(QStringLiteral("OEBPS/chapter1.xhtml"), "<html/>")
                                 .add(QStringLiteral("OEBPS/chapter2.xhtml"), "<body/>")
                                 .archive();
    // Only first is expected: the decoy local names are ignored, because entries are identified by
    // the directory's names.
    QTest::newRow("local names that differ from the directory")
        << withLocalName(withLocalName(small, 1, "META-INF/content.opf.x"), 4, "OEBPS/content.opf.yy")
        << int(Book::StatusOk) << first << QStringList();
}

namespace {

// The modification time libzip reads for the book's first entry, in the zone TZ names now.
time_t firstEntryTime(const QString &path)
{
    // tzset makes the C library read TZ again, since the caller may have just changed it.
    tzset();
    ZipArchive zip;
    zip_stat_t stat;
    // A failed open or stat gives -1, which the caller's check that unset is above 0 turns into a
    // failure.
    if (zip.open(path) != 0 || zip_stat_index(zip.handle(), 0, 0, &stat) != 0)
        return -1;
    return stat.mtime;
}

} // namespace

// Settling the time zone names the zone the C library used anyway: entries keep their
// times; a zone the user chose stays.
void TestBook::settledTimeZoneKeepsEntryTimes()
{
    // isNull tells an unset TZ from an empty one, so the end of the test restores exactly what was
    // there.
    const QByteArray userZone = qgetenv("TZ");
    const QString path = dir->filePath(QStringLiteral("times.epub"));
    QVERIFY(EpubBuilder::writeBook(path, QStringLiteral("T"), QStringLiteral("A")));

    // With TZ set by the user, settling leaves it as it is.
    qputenv("TZ", "UTC");
    ZipArchive::settleTimeZone();
    QCOMPARE(qgetenv("TZ"), QByteArray("UTC"));

    // The time is read with TZ unset, then settled, then read again. Equal values show that the
    // settled name means the zone the library was using anyway.
    qunsetenv("TZ");
    const time_t unset = firstEntryTime(path);
    ZipArchive::settleTimeZone();
    const time_t settled = firstEntryTime(path);
#ifdef Q_OS_LINUX
    // Only checked where the file exists. The leading colon is the form of TZ that names a zone
    // file.
    if (QFile::exists(QStringLiteral("/etc/localtime")))
        QCOMPARE(qgetenv("TZ"), QByteArray(":/etc/localtime"));
#endif
    QCOMPARE(settled, unset);
    // Also ensures that neither reading was the -1 of a failed read.
    QVERIFY(unset > 0);

    // Restores the user's TZ, or its absence, so later tests convert times as before.
    if (userZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", userZone);
    // Without this the C library would keep the zone of the last tzset call.
    tzset();
}

// Runs Initialize on a hand-altered archive. ContentOpf is compared only on success, since the
// failing rows expect no package.
void TestBook::readsThroughCentralDirectory()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, status);
    QFETCH(QByteArray, contentOpf);
    QFETCH(QStringList, errors);
    QVERIFY(TestFiles::write(bookPath("sparse.epub"), archive));

    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("sparse.epub"), dir->path()), status);
    if (status == Book::StatusOk)
        QCOMPARE(book.ContentOpf(), contentOpf);
    QCOMPARE(capture->messages(Logging::Error), errors);
}

// The Info lines come in a fixed order: the start of Initialize with the absolute path, then one
// request and one result per tag read.
void TestBook::logsEveryStep()
{
    QVERIFY(EpubBuilder::writeBook(bookPath("Some Author/Some Book.epub"), QStringLiteral("Emma"),
                                   QStringLiteral("Jane Austen")));
    Book book;
    // The returns are ignored here. Only the log and the stored paths are checked.
    book.Initialize(QStringLiteral("Some Author/Some Book.epub"), dir->path());
    book.Title();
    book.Author();
    const QStringList expected{
        QStringLiteral("Start Initialize epub -  \"%1/Some Author/Some Book.epub\" ").arg(dir->path()),
        QStringLiteral("call getting data - \"title\" "),
        QStringLiteral(" data - \"Emma\" "),
        QStringLiteral("call getting data - \"creator\" "),
        QStringLiteral(" data - \"Jane Austen\" "),
    };
    QCOMPARE(capture->messages(Logging::Info), expected);
    QVERIFY(capture->messages(Logging::Error).isEmpty());
    // The relative path and the root are kept as they were given, not joined.
    QCOMPARE(book.RelativePath(), QStringLiteral("Some Author/Some Book.epub"));
    QCOMPARE(book.RootPath(), dir->path());
}

// After a first read, Title and Author answer from what is known, with no new log lines, and still
// set the same statuses as a fresh read.
void TestBook::tagsAreReadOnce()
{
    // The book has a title but no author.
    QVERIFY(EpubBuilder::writeBook(bookPath("a.epub"), QStringLiteral("Emma"), QString()));
    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("a.epub"), dir->path()), int(Book::StatusOk));
    QCOMPARE(book.Author(), QString());
    QCOMPARE(book.Title(), QStringLiteral("Emma"));
    // Clearing here lets the empty line list below prove that the repeated getters log nothing.
    capture->clear();
    // Asked again, the answers and their status are those of a fresh read, without one.
    QCOMPARE(book.Author(), QString());
    // A remembered empty author still leaves StatusNotFound, like a fresh read would.
    QCOMPARE(book.lastStatus(), int(Book::StatusNotFound));
    QCOMPARE(book.Title(), QStringLiteral("Emma"));
    QCOMPARE(book.lastStatus(), int(Book::StatusOk));
    QVERIFY(capture->lines().isEmpty());

    // Asking for another tag reads the document again, but what is known stays known.
    QCOMPARE(book.GetTagData(QStringLiteral("language")), QStringLiteral("en"));
    // Reading the document again for another tag must not lose the title already known.
    QCOMPARE(book.Title(), QStringLiteral("Emma"));
    QCOMPARE(capture->messages(Logging::Info),
             (QStringList{QStringLiteral("call getting data - \"language\" "),
                          QStringLiteral(" data - \"en\" ")}));

    // A rewrite makes the book say something new.
    QByteArray opf;
    // ChangeTagData only produces new bytes: the title that Title returns stays Emma until the
    // bytes are written with ReplaceContentOpf.
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("Persuasion"), book.ContentOpf(), &opf),
             int(Book::StatusOk));
    QCOMPARE(book.Title(), QStringLiteral("Emma"));
    // After a successful rewrite, the known values give way to those of the new package.
    QCOMPARE(book.ReplaceContentOpf(opf), int(Book::StatusOk));
    QCOMPARE(book.Title(), QStringLiteral("Persuasion"));
}

// Two rows: UTF-8 names only on chapters, and a UTF-8 name on the package document itself, which
// must be matched as container.xml names it.
void TestBook::utf8NamesWhateverTheLocale_data()
{
    QTest::addColumn<QString>("packagePath");
    QTest::newRow("UTF-8 chapter names around content.opf") << QStringLiteral("OEBPS/content.opf");
    QTest::newRow("UTF-8 package document named by container.xml")
        << QString::fromUtf8("OEBPS/paquet_\xc3\xa9t\xc3\xa9.opf");
}

// Builds the book with UTF-8 entry names before switching the locale, then opens it under the C
// locale.
void TestBook::utf8NamesWhateverTheLocale()
{
    QFETCH(QString, packagePath);
    QVERIFY(EpubBuilder()
                .add(QString::fromUtf8("OEBPS/Kapitel_\xc3\xa4.xhtml"), "<html/>")
                .addMinimalBook(packagePath,
                                EpubBuilder::packageDocument(QStringLiteral("T"), QStringLiteral("A")))
                .add(QString::fromUtf8("OEBPS/\xe7\xac\xac\xe4\xb8\x80\xe7\xab\xa0.xhtml"), "<html/>")
                .write(bookPath("utf8.epub")));

    // Lives to the end of the function, so Initialize and Title run under LC_ALL=C.
    const ProcessLocale plainC("C");
    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("utf8.epub"), dir->path()), int(Book::StatusOk));
    QCOMPARE(book.Title(), QStringLiteral("T"));
    // A name decoded through the locale would fail here as an error, or as a missing package
    // document.
    QVERIFY(capture->messages(Logging::Error).isEmpty());
}

// Real books with their expected title and author. An empty author row expects a book without a
// creator.
void TestBook::readsRealBooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");
    QTest::newRow("calibre quick start") << "quick-start-guide.epub"
                                         << "Quick Start Guide"
                                         << "John Schember";
    QTest::newRow("creator with a character reference") << "developers-reference.epub"
                                                        << "developers-reference"
                                                        << "Developer's Reference Team";
    QTest::newRow("Japanese title, no creator")
        << "project-history-ja.epub" << QString::fromUtf8("Debian \xe5\xb0\x8f\xe5\x8f\xb2") << "";
    QTest::newRow("package document named by container.xml") << "mini-xml-manual.epub"
                                                             << "Mini-XML 3.3 Programming Manual"
                                                             << "Michael R Sweet";
}

// Reads one real book from the build-time folder.
void TestBook::readsRealBooks()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, author);
    // QStringLiteral of an empty macro gives an empty string, and the test then skips.
    if (QStringLiteral(TARNWICK_REAL_EPUB_DIR).isEmpty())
        QSKIP("TARNWICK_REAL_EPUB_DIR is not set; scripts/test fetches the real books");
    // The message names the missing path when the books are not where the build expects them.
    QVERIFY2(QFile::exists(realBook(file)), qPrintable(realBook(file)));

    Book book;
    QCOMPARE(book.Initialize(file, QStringLiteral(TARNWICK_REAL_EPUB_DIR)), int(Book::StatusOk));
    QCOMPARE(book.Title(), title);
    QCOMPARE(book.Author(), author);
}

// Each call overwrites back.epub, so only the latest package can be read back.
QString TestBook::readBack(const QByteArray &package, int tagKind)
{
    // A minimal book with the package as OEBPS/content.opf, named in container.xml.
    if (!EpubBuilder()
             .addMinimalBook(QStringLiteral("OEBPS/content.opf"), package)
             .write(bookPath("back.epub")))
        return QStringLiteral("(not written)");
    Book book;
    if (book.Initialize(QStringLiteral("back.epub"), dir->path()) != Book::StatusOk)
        return QStringLiteral("(not read)");
    // Any kind other than TagTitle reads the author.
    return tagKind == Book::TagTitle ? book.Title() : book.Author();
}

// Rows change one tag in the row's metadata and give the expected status, the value read back and
// the Error lines.
void TestBook::changeTagData_data()
{
    QTest::addColumn<QByteArray>("metadata");
    QTest::addColumn<int>("tagKind");
    QTest::addColumn<QString>("newValue");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<QStringList>("errors");

    // Two creators, so a creator change can be shown to touch only the first.
    const QByteArray plain(
        "<dc:title>Old</dc:title><dc:creator>First</dc:creator><dc:creator>Second</dc:creator>");
    QTest::newRow("title") << plain << int(Book::TagTitle) << "New Title" << int(Book::StatusOk)
                           << "New Title" << QStringList();
    QTest::newRow("first of two creators") << plain << int(Book::TagCreator) << "New Author"
                                           << int(Book::StatusOk) << "New Author" << QStringList();
    // The markup characters are escaped when written and come back unescaped.
    QTest::newRow("markup characters") << plain << int(Book::TagTitle) << "Tom & Jerry <1>"
                                       << int(Book::StatusOk) << "Tom & Jerry <1>" << QStringList();
    // Element without a child, or starting with a comment: the new value becomes its whole text.
    QTest::newRow("empty element") << QByteArray("<dc:title/>") << int(Book::TagTitle) << "Filled"
                                   << int(Book::StatusOk) << "Filled" << QStringList();
    // The comment and the old text are both replaced by the new value.
    QTest::newRow("element starting with a comment")
        << QByteArray("<dc:title><!-- note -->Old</dc:title>") << int(Book::TagTitle) << "Replaced"
        << int(Book::StatusOk) << "Replaced" << QStringList();
    // An empty new value is allowed for an existing title and reads back as empty.
    QTest::newRow("set to the empty string")
        << plain << int(Book::TagTitle) << "" << int(Book::StatusOk) << "" << QStringList();
    // A change finds the element that reading finds, whatever its prefix.
    QTest::newRow("default namespace without dc prefix")
        << QByteArray("<title xmlns=\"http://purl.org/dc/elements/1.1/\">Plain</title>")
        << int(Book::TagTitle) << "New" << int(Book::StatusOk) << "New" << QStringList();
    // 7 is no tag kind Book handles: StatusNotFound, the output equals the input, so "Old" still
    // reads back.
    QTest::newRow("unknown tag kind") << plain << 7 << "New" << int(Book::StatusNotFound) << "Old"
                                      << QStringList{QStringLiteral("tag elements  not found -  \"\" ")};
}

// Changes the row's tag in memory and checks the status, the errors, the bytes on failure and the
// value read back.
void TestBook::changeTagData()
{
    QFETCH(QByteArray, metadata);
    QFETCH(int, tagKind);
    QFETCH(QString, newValue);
    QFETCH(int, status);
    QFETCH(QString, readBack);
    QFETCH(QStringList, errors);
    const QByteArray package = packageWithMetadata(metadata);

    Book book;
    QByteArray changed;
    // The input and the output are separate arrays here. changeTagDataInPlace covers the case
    // where they are the same.
    QCOMPARE(book.ChangeTagData(tagKind, newValue, package, &changed), status);
    QCOMPARE(book.lastStatus(), status);
    QCOMPARE(capture->messages(Logging::Error), errors);
    // On failure the output must be the input, byte for byte.
    if (status != Book::StatusOk)
        QCOMPARE(changed, package);
    // Unknown kinds read the title back, which for row 7 must still be Old.
    const int readKind = tagKind == Book::TagCreator ? Book::TagCreator : Book::TagTitle;
    QCOMPARE(this->readBack(changed, readKind), readBack);
    // The second creator must survive a change of the first.
    if (tagKind == Book::TagCreator)
        QVERIFY(changed.contains("<dc:creator>Second</dc:creator>"));
}

// Only the text of the changed element may differ: the expected result is the input with ">Old<"
// replaced, so any other quoting, line break, spacing or lost comment fails.
void TestBook::changeTagDataKeepsLayout()
{
    Book book;
    QByteArray changed;
    const QByteArray before("<package xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><metadata>  <dc:title\n"
                            "  id='t'>Old</dc:title><!-- kept --></metadata></package>");
    // The tag kind is given through Book's enum, without a cast, since the parameter takes an int.
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("New"), before, &changed),
             int(Book::StatusOk));
    QCOMPARE(changed, QByteArray(before).replace(">Old<", ">New<"));
    // The log names the element with its prefix.
    QCOMPARE(capture->messages(Logging::Info),
             QStringList{QStringLiteral("call changing data -  \"dc:title\" ")});

    // Unclosed XML cannot be parsed. The result is StatusNotFound, the input returned unchanged
    // and one parse error logged.
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("New"), "<package><unclosed>", &changed),
             int(Book::StatusNotFound));
    QCOMPARE(changed, QByteArray("<package><unclosed>"));
    QCOMPARE(capture->messages(Logging::Error), QStringList{QStringLiteral("!doc.setContent  ")});
}

// Each row lists byte strings that must remain in the result (kept) and ones that must be gone.
void TestBook::changeTagDataEditsTheRightElement_data()
{
    QTest::addColumn<QByteArray>("metadata");
    QTest::addColumn<int>("tagKind");
    QTest::addColumn<QString>("newValue");
    QTest::addColumn<QByteArrayList>("kept");
    QTest::addColumn<QByteArrayList>("gone");

    // Declared on each creator, the way EPUB 2 books often do.
    const QByteArray opf("xmlns:opf=\"http://www.idpf.org/2007/opf\"");
    // The editor comes first, and the aut creator second with its own sort key.
    const QByteArray epub2 = "<dc:title>T</dc:title><dc:creator " + opf
        + " opf:role=\"edt\" opf:file-as=\"Ed, The\">Ed"
          "</dc:creator>\n<dc:creator "
        + opf
        + " opf:role=\"aut\" opf:file-as=\"Doe, Jane\">Jane Doe"
          "</dc:creator>";
    // The aut creator is the one changed, not the first. Its file-as attribute goes, since it
    // would sort the old name, while the editor's attribute stays.
    QTest::newRow("author after an editor, EPUB 2: its sort key goes")
        << epub2 << int(Book::TagCreator) << "Ann Other"
        << QByteArrayList{"opf:file-as=\"Ed, The\">Ed</dc:creator>",
                          "<dc:creator " + opf + " opf:role=\"aut\">Ann Other</dc:creator>"}
        << QByteArrayList{"Doe, Jane", "Jane Doe"};
    // A title change leaves every creator attribute alone.
    QTest::newRow("title change keeps the author's sort key")
        << epub2 << int(Book::TagTitle) << "New" << QByteArrayList{"opf:file-as=\"Doe, Jane\">Jane Doe<"}
        << QByteArrayList{};
    // The meta refining #aut with file-as goes with its indentation and line break, so the aut
    // role meta is directly followed by the ill one. The illustrator's own file-as meta and its
    // name stay.
    QTest::newRow("author after an illustrator, EPUB 3: its file-as meta goes")
        << QByteArray("<dc:creator id=\"ill\">Ill</dc:creator>\n"
                      "<meta refines=\"#ill\" property=\"role\">ill</meta>\n"
                      "<dc:creator id=\"aut\">Jane Doe</dc:creator>\n"
                      "<meta refines=\"#aut\" property=\"role\">aut</meta>\n"
                      "  <meta refines=\"#aut\" property=\"file-as\">Doe, Jane</meta>\n"
                      "<meta refines=\"#ill\" property=\"file-as\">Ill, The</meta>")
        << int(Book::TagCreator) << "Ann"
        << QByteArrayList{"<dc:creator id=\"ill\">Ill</dc:creator>",
                          "<dc:creator id=\"aut\">Ann</dc:creator>",
                          "<meta refines=\"#aut\" property=\"role\">aut</meta>\n"
                          "<meta refines=\"#ill\" property=\"file-as\">Ill, The</meta>"}
        << QByteArrayList{"Doe, Jane"};
    // Text spread over lines and indented is replaced whole, with no white space left around the
    // new value.
    QTest::newRow("pretty-printed creator")
        << QByteArray("<dc:creator>\n    Jane Doe\n  </dc:creator>") << int(Book::TagCreator) << "Ann"
        << QByteArrayList{"<dc:creator>Ann</dc:creator>"} << QByteArrayList{};
    // After trimming and collapsing white space, the text already reads as Jane Doe, so the
    // element and its sort key are left as written.
    QTest::newRow("a value that already reads so is left as written")
        << "<dc:creator " + opf + " opf:file-as=\"Doe, Jane\">\n Jane  Doe\n</dc:creator>"
        << int(Book::TagCreator) << "Jane Doe"
        << QByteArrayList{"opf:file-as=\"Doe, Jane\">\n Jane  Doe\n</dc:creator>"} << QByteArrayList{};
    // A missing creator is added on a new line after the last metadata element, with & escaped and
    // the apostrophe written as it is.
    QTest::newRow("missing creator added after the last element")
        << QByteArray("<dc:title>T</dc:title>") << int(Book::TagCreator) << "O'Neil & Co"
        << QByteArrayList{"<dc:title>T</dc:title>\n<dc:creator>O'Neil &amp; Co</dc:creator>\n</metadata>"}
        << QByteArrayList{};
    // The added title copies the prefix, namespace declaration and indentation of the existing
    // Dublin Core element.
    QTest::newRow("missing title added with the document's own prefix")
        << QByteArray("  <x:creator xmlns:x=\"http://purl.org/dc/elements/1.1/\">A</x:creator>")
        << int(Book::TagTitle) << "New"
        << QByteArrayList{"</x:creator>\n  <x:title "
                          "xmlns:x=\"http://purl.org/dc/elements/1.1/\">New</x:title>"}
        << QByteArrayList{};
    // An empty value for a missing title adds nothing: "title" appears nowhere in the result.
    QTest::newRow("no empty title is added")
        << QByteArray("<dc:creator>A</dc:creator>") << int(Book::TagTitle) << "" << QByteArrayList{}
        << QByteArrayList{"title"};
}

// Applies the row's change and checks the value read back and each kept and gone substring.
void TestBook::changeTagDataEditsTheRightElement()
{
    QFETCH(QByteArray, metadata);
    QFETCH(int, tagKind);
    QFETCH(QString, newValue);
    QFETCH(QByteArrayList, kept);
    QFETCH(QByteArrayList, gone);
    const QByteArray package = packageWithMetadata(metadata);

    Book book;
    QByteArray changed;
    // Every row of this test must succeed.
    QCOMPARE(book.ChangeTagData(tagKind, newValue, package, &changed), int(Book::StatusOk));
    QVERIFY(capture->messages(Logging::Error).isEmpty());
    QCOMPARE(readBack(changed, tagKind), newValue);
    for (const QByteArray &text : kept)
        QVERIFY2(changed.contains(text), changed.constData());
    for (const QByteArray &text : gone)
        QVERIFY2(!changed.contains(text), changed.constData());
    // Outside the metadata, not a byte moves.
    QCOMPARE(changed.mid(changed.indexOf("</metadata>")), package.mid(package.indexOf("</metadata>")));
}

// Each row gives the codec name, whether a byte order mark is written, the new author, and the
// form the author must take in the file.
void TestBook::changeKeepsEncoding_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("byteOrderMark");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("written");

    // Ł is outside Latin-1, Ä is inside it. The ISO-8859-1 row uses this difference.
    const QString polish = QString::fromUtf8("\xc5\x81ukasz \xc3\x84sop");
    // The byte order mark is what tells UTF-16 readers the byte order.
    QTest::newRow("UTF-16 little-endian") << QByteArray("UTF-16LE") << true << polish << polish;
    QTest::newRow("UTF-16 big-endian") << QByteArray("UTF-16BE") << true << polish << polish;
    QTest::newRow("UTF-8 with a byte order mark") << QByteArray("UTF-8") << true << polish << polish;
    // A letter Latin-1 lacks is written as a character reference.
    QTest::newRow("ISO-8859-1") << QByteArray("ISO-8859-1") << false << polish
                                << QString::fromUtf8("&#x141;ukasz \xc3\x84sop");
    // The low-9 and right quotation marks exist in windows-1252, so nothing needs to become a
    // character reference.
    QTest::newRow("windows-1252") << QByteArray("windows-1252") << false
                                  << QString::fromUtf8("\xe2\x80\x9eZo\xc3\xab\xe2\x80\x9d")
                                  << QString::fromUtf8("\xe2\x80\x9eZo\xc3\xab\xe2\x80\x9d");
}

// Writes a package in the row's encoding, changes the author through a rewrite and checks that the
// new bytes are the whole document re-encoded with only the author's text replaced.
void TestBook::changeKeepsEncoding()
{
    QFETCH(QByteArray, encoding);
    QFETCH(bool, byteOrderMark);
    QFETCH(QString, author);
    QFETCH(QString, written);
    // Both UTF-16 rows declare plain UTF-16 and leave the byte order to the mark.
    const QString declared
        = QString::fromLatin1(encoding.startsWith("UTF-16") ? QByteArray("UTF-16") : encoding);
    // The description holds non-ASCII letters that must come back unchanged in every encoding.
    const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n"
                                        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">\n"
                                        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                                        "<dc:title>Fabeln</dc:title>\n"
                                        "<dc:creator>Old</dc:creator>\n"
                                        "<dc:description>%2</dc:description>\n"
                                        "</metadata>\n<manifest/>\n</package>\n")
                             .arg(declared, QString::fromUtf8("\xc3\x84sop, \xc3\xa9t\xc3\xa9, \xc3\xbc"));
    // A new encoder on each call, so every document gets its byte order mark at the start when the
    // row asks for one.
    auto encoded = [&](const QString &document) {
        QStringEncoder encoder(encoding.constData(),
                               byteOrderMark ? QStringConverter::Flag::WriteBom
                                             : QStringConverter::Flag::Default);
        return QByteArray(encoder(document));
    };
    // The expected bytes at the end are built by the same lambda, so a correct rewrite matches
    // them byte for byte.
    const QByteArray package = encoded(text);
    QVERIFY(EpubBuilder()
                .addMinimalBook(QStringLiteral("OEBPS/content.opf"), package)
                .write(bookPath("enc.epub")));

    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("enc.epub"), dir->path()), int(Book::StatusOk));
    QCOMPARE(book.Title(), QStringLiteral("Fabeln"));
    QByteArray changed;
    // The new author is handed over as text. How it is written in the file depends on the
    // document's encoding.
    QCOMPARE(book.ChangeTagData(Book::TagCreator, author, book.ContentOpf(), &changed), int(Book::StatusOk));
    // The change reaches the file only through ReplaceContentOpf.
    QCOMPARE(book.ReplaceContentOpf(changed), int(Book::StatusOk));

    Book reread;
    QCOMPARE(reread.Initialize(QStringLiteral("enc.epub"), dir->path()), int(Book::StatusOk));
    QCOMPARE(reread.Author(), author);
    QCOMPARE(reread.Title(), QStringLiteral("Fabeln"));
    // The bytes are in the declared encoding, and every other character is as it was.
    QCOMPARE(reread.ContentOpf(),
             encoded(QString(text).replace(QStringLiteral(">Old<"),
                                           QLatin1Char('>') + written + QLatin1Char('<'))));
}

// The book is opened, then its file is replaced by a newer version with a second chapter. Three
// changes and a rewrite must leave the newer package with the last title and the new author.
void TestBook::rewriteWorksFromTheFileAsItIs()
{
    const QString path = bookPath("Ann/Book.epub");
    QVERIFY(EpubBuilder::writeBook(path, QStringLiteral("Book"), QStringLiteral("Ann")));
    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("Ann/Book.epub"), dir->path()), int(Book::StatusOk));

    // A newer version of the book, with a second chapter, takes the file's place.
    QByteArray newer = EpubBuilder::packageDocument(QStringLiteral("Book"), QStringLiteral("Ann"));
    newer.replace(
        "</manifest>",
        "  <item id=\"c2\" href=\"c2.xhtml\" media-type=\"application/xhtml+xml\"/>\n  </manifest>");
    newer.replace("</spine>", "  <itemref idref=\"c2\"/>\n  </spine>");
    QVERIFY(EpubBuilder()
                .addMinimalBook(QStringLiteral("OEBPS/content.opf"), newer)
                .add(QStringLiteral("OEBPS/c2.xhtml"), "<html/>")
                .write(path));

    QByteArray changed;
    // The first change takes its bytes from ContentOpf. The later ones feed the output back in as
    // input.
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("Book One"), book.ContentOpf(), &changed),
             int(Book::StatusOk));
    QCOMPARE(book.ChangeTagData(Book::TagCreator, QStringLiteral("Bea"), changed, &changed),
             int(Book::StatusOk));
    // The title changed twice: the second change counts.
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("Book 1"), changed, &changed),
             int(Book::StatusOk));
    // Called once after all three changes.
    QCOMPARE(book.ReplaceContentOpf(changed), int(Book::StatusOk));
    Book reread;
    QCOMPARE(reread.Initialize(QStringLiteral("Ann/Book.epub"), dir->path()), int(Book::StatusOk));
    QCOMPARE(reread.Author(), QStringLiteral("Bea"));
    QCOMPARE(reread.Title(), QStringLiteral("Book 1"));
    // The rewrite keeps what the newer file brought.
    QVERIFY(reread.ContentOpf().contains("<itemref idref=\"c2\"/>"));
    // The book's own package bytes now match the file on disk.
    QCOMPARE(book.ContentOpf(), reread.ContentOpf());

    // Bytes that no change of this book made cannot be put over a newer file.
    QVERIFY(EpubBuilder::writeBook(path, QStringLiteral("Newest"), QStringLiteral("Ann")));
    const QByteArray newest = TestFiles::read(path);
    // These bytes come from no ChangeTagData call of this book, so the rewrite is refused with
    // StatusValidationFailed.
    QCOMPARE(book.ReplaceContentOpf(EpubBuilder::packageDocument(QStringLiteral("X"), QStringLiteral("Y"))),
             int(Book::StatusValidationFailed));
    // The refused rewrite leaves the newest file byte for byte and leaves no "~" file.
    QCOMPARE(TestFiles::read(path), newest);
    QVERIFY(!QFile::exists(path + QLatin1Char('~')));
}

// The same array is passed as input and output. Each change must read all of its input before the
// output is written.
void TestBook::changeTagDataInPlace()
{
    // The tree hands the result of the title change back in for the author change.
    QByteArray package = EpubBuilder::packageDocument(QStringLiteral("Old"), QStringLiteral("Someone"));
    Book book;
    // A title change first, then a creator change on its result.
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("T"), package, &package), int(Book::StatusOk));
    QCOMPARE(book.ChangeTagData(Book::TagCreator, QStringLiteral("A"), package, &package),
             int(Book::StatusOk));
    QCOMPARE(readBack(package, Book::TagTitle), QStringLiteral("T"));
    QCOMPARE(readBack(package, Book::TagCreator), QStringLiteral("A"));
}

// An entity nested nine levels deep, ten references per level. Reading must cap the expansion, and
// a change must refuse the document.
void TestBook::entityExpansionIsBounded()
{
    // Each level multiplies by ten: expanded whole it would be 10^9 copies of "lol".
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE package [\n<!ENTITY l0 \"lol\">\n";
    // Level n holds ten references to level n-1. Level 1 is "&l0;" ten times, 30 characters once
    // expanded, and level 9 would be 3 * 10^9 characters.
    for (int level = 1; level <= 9; ++level) {
        bomb += "<!ENTITY l" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += "&l" + QByteArray::number(level - 1) + ";";
        bomb += "\">\n";
    }
    // No namespace on the elements. Reading matches local names, so title is still found.
    bomb += "]>\n<package><metadata><title>&l9;</title><creator>C</creator></metadata></package>\n";
    QVERIFY(EpubBuilder().add(QStringLiteral("content.opf"), bomb).write(bookPath("bomb.epub")));

    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("bomb.epub"), dir->path()), int(Book::StatusOk));
    // The title stays under 1 MiB, far from full expansion.
    QVERIFY(book.Title().size() < 1024 * 1024);
    QByteArray changed;
    // The change is refused with StatusNotFound.
    QCOMPARE(book.ChangeTagData(Book::TagCreator, QStringLiteral("A"), book.ContentOpf(), &changed),
             int(Book::StatusNotFound));
}

// Rows give an archive, the names of the entries that hold the package document, and whether the
// rewrite runs under the C locale.
void TestBook::rewriteRoundTrip_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QStringList>("packageEntries");
    QTest::addColumn<bool>("plainCLocale");

    const QByteArray package
        = EpubBuilder::packageDocument(QStringLiteral("Old Title"), QStringLiteral("Old Author"));
    // One book covering a directory entry, a stored incompressible entry, a large deflated one, a
    // UTF-8 name, a streamed entry with a data descriptor, an executable mode and an empty file.
    const QByteArray book
        = EpubBuilder()
              .addMinimalBook(QStringLiteral("OEBPS/content.opf"), package)
              .addDirectory(QStringLiteral("OEBPS/images"))
              .add(QStringLiteral("OEBPS/images/cover.bin"), noise(300000), EpubBuilder::Stored)
              .add(QStringLiteral("OEBPS/big.xhtml"), QByteArray(500000, 'x'))
              .add(QString::fromUtf8("OEBPS/Kapitel_\xc3\xa4.xhtml"), "<html/>")
              .add(QStringLiteral("OEBPS/streamed.xhtml"), noise(70000), EpubBuilder::SizesAfterData)
              .add(QStringLiteral("OEBPS/tool.sh"), "#!/bin/sh\n", EpubBuilder::Executable)
              .add(QStringLiteral("OEBPS/empty.css"), QByteArray())
              .archive();
    QTest::newRow("every kind of entry") << book << QStringList{QStringLiteral("OEBPS/content.opf")} << false;
    // The same book rewritten under LC_ALL=C, where the UTF-8 name must still come through.
    QTest::newRow("every kind of entry, C locale")
        << book << QStringList{QStringLiteral("OEBPS/content.opf")} << true;
    QTest::newRow("package document named by container.xml")
        << EpubBuilder()
               .addMinimalBook(QStringLiteral("OEBPS/package.opf"), package)
               .add(QStringLiteral("OEBPS/content.xhtml"), "<html/>")
               .archive()
        << QStringList{QStringLiteral("OEBPS/package.opf")} << false;
    // container.xml points at content.opf, so the .bak copy is not a package entry and keeps its
    // old bytes.
    QTest::newRow("container.xml names content.opf, content.opf.bak kept")
        << EpubBuilder()
               .addMinimalBook(QStringLiteral("content.opf"), package)
               .add(QStringLiteral("content.opf.bak"), package)
               .archive()
        << QStringList{QStringLiteral("content.opf")} << false;
    // Without container.xml both entries count as the package document, and both must hold the new
    // package.
    QTest::newRow("no container.xml: content.opf and content.opf.bak both replaced")
        << EpubBuilder()
               .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
               .add(QStringLiteral("content.opf"), package)
               .add(QStringLiteral("content.opf.bak"), package)
               .archive()
        << QStringList{QStringLiteral("content.opf"), QStringLiteral("content.opf.bak")} << false;
    // A stored package document must stay stored after the rewrite.
    QTest::newRow("stored package document")
        << EpubBuilder()
               .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
               .add(QStringLiteral("OEBPS/content.opf"), package, EpubBuilder::Stored)
               .add(QStringLiteral("OEBPS/chapter.xhtml"), noise(70000))
               .archive()
        << QStringList{QStringLiteral("OEBPS/content.opf")} << false;
    // mimetype written deflated by its maker is stored by the rewrite.
    QTest::newRow("deflated mimetype") << EpubBuilder()
                                              .add(QStringLiteral("mimetype"), "application/epub+zip")
                                              .add(QStringLiteral("OEBPS/content.opf"), package)
                                              .archive()
                                       << QStringList{QStringLiteral("OEBPS/content.opf")} << false;
}

// Pairs entries by index: names, times and modes must match, and the data must be the new package
// for package entries and the old bytes for all others.
void TestBook::compareRewritten(const QList<ZipEntry> &before, const QList<ZipEntry> &after,
                                const QStringList &packageEntries, const QByteArray &package)
{
    // QCOMPARE returns on failure, so the indexes below stay in range for both lists.
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        const ZipEntry &old = before.at(i);
        const ZipEntry &now = after.at(i);
        QCOMPARE(now.name, old.name);
        // Matching is done by name, so every entry listed in packageEntries gets the same new
        // bytes.
        QCOMPARE(now.data, packageEntries.contains(old.name) ? package : old.data);
        QCOMPARE(now.modified, old.modified);
        QCOMPARE(now.mode, old.mode);
    }
}

// Rewrites the row's book with a new package and checks the file with libzip, with the raw
// headers, with file(1) and by reading it again through Book.
void TestBook::rewriteRoundTrip()
{
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, packageEntries);
    QFETCH(bool, plainCLocale);
    // Folder and file are named like the old author and title.
    const QString path = bookPath("Old Author/Old Title.epub");
    // TestFiles::write is given a path in a folder that is made here first.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(TestFiles::write(path, archive));
    // Read before the rewrite, to compare with afterwards.
    const QList<ZipEntry> before = zipEntries(path);

    const QByteArray package
        = EpubBuilder::packageDocument(QStringLiteral("New Title"), QStringLiteral("New Author"));
    {
        // Empty unless the row asks for the C locale.
        std::optional<ProcessLocale> locale;
        if (plainCLocale)
            locale.emplace("C");
        // The block ends the locale change and this Book before the file is inspected, so only
        // opening and rewriting run under the row's locale.
        Book book;
        QCOMPARE(book.Initialize(QStringLiteral("Old Author/Old Title.epub"), dir->path()),
                 int(Book::StatusOk));
        // Clearing after Initialize leaves only the rewrite's own messages, compared below.
        capture->clear();
        QCOMPARE(book.ReplaceContentOpf(package), int(Book::StatusOk));
        QCOMPARE(book.lastStatus(), int(Book::StatusOk));
        // After success the book holds the package it wrote.
        QCOMPARE(book.ContentOpf(), package);
    }
    // The three Info lines of a successful rewrite, spelled as the code logs them.
    QCOMPARE(capture->messages(Logging::Info),
             (QStringList{QStringLiteral("Replace content.opf with new data start "),
                          QStringLiteral("Validation check start  "),
                          QStringLiteral("Validation check successfull  ")}));
    QVERIFY(capture->messages(Logging::Error).isEmpty());
    // The "~" file made during the rewrite is gone afterwards.
    QVERIFY(!QFile::exists(path + QLatin1Char('~')));
    compareRewritten(before, zipEntries(path), packageEntries, package);
    // Every entry keeps its compression, stored or deflated; mimetype is always stored.
    QMap<QString, int> methods = compressionMethods(archive);
    // mimetype must be stored after the rewrite, whatever its method before.
    methods.insert(QStringLiteral("mimetype"), 0);
    QCOMPARE(compressionMethods(TestFiles::read(path)), methods);
    // Goes beyond libzip's reading: compressed bytes, CRCs, times and extra fields must be copied
    // unchanged.
    compareCopied(archive, TestFiles::read(path), packageEntries);
    // A stored mimetype first, without an extra field, is how file(1) knows an EPUB.
    QVERIFY2(fileType(path).startsWith(QLatin1String("EPUB document")), qPrintable(fileType(path)));

    // A fresh Book must read the new title and author from the file.
    Book reread;
    QCOMPARE(reread.Initialize(QStringLiteral("Old Author/Old Title.epub"), dir->path()),
             int(Book::StatusOk));
    QCOMPARE(reread.Title(), QStringLiteral("New Title"));
    QCOMPARE(reread.Author(), QStringLiteral("New Author"));
}

// Rows that make the rewrite fail in different ways, each with the expected status and Error
// lines. The book must be left exactly as it was.
void TestBook::failedRewriteLeavesBookUntouched_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("lockFolder");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("errors");

    const QByteArray package = EpubBuilder::packageDocument(QStringLiteral("T"), QStringLiteral("A"));
    // A minimal valid book, used by the rows that make the folder or the name the problem.
    const QByteArray good
        = EpubBuilder().addMinimalBook(QStringLiteral("OEBPS/content.opf"), package).archive();
    // libzip's codes: 12 is "cannot create a temporary file", 5 a read error.
    QTest::newRow("folder that cannot be written")
        << "Book.epub" << good << true << int(Book::StatusArchiveError)
        << QStringList{QStringLiteral("archive_write_open_filename_w return error code -  12 ")};
    // The name fits the file system exactly, so the name with "~" does not.
    QTest::newRow("temporary name too long for the file system")
        << QString(250, QLatin1Char('n')) + QStringLiteral(".epub") << good << false
        << int(Book::StatusArchiveError)
        << QStringList{QStringLiteral("archive_write_open_filename_w return error code -  5 ")};
    // The chapter's stored CRC is wrong, so the check after writing fails with
    // StatusValidationFailed.
    QTest::newRow("damaged entry in the book")
        << "Book.epub"
        << EpubBuilder()
               .addMinimalBook(QStringLiteral("OEBPS/content.opf"), package)
               .add(QStringLiteral("OEBPS/chapter.xhtml"), noise(100000), EpubBuilder::WrongCrc)
               .archive()
        << false << int(Book::StatusValidationFailed)
        << QStringList{QStringLiteral("Validation check fail ")};
    // The damaged bytes are copied as they are; reading the copy back finds them.
    // libzip refuses a second entry of the same name (10: the file exists).
    QTest::newRow("entry the writer refuses")
        << "Book.epub"
        << EpubBuilder()
               .addMinimalBook(QStringLiteral("OEBPS/content.opf"), package)
               .add(QStringLiteral("OEBPS/twice.xhtml"), "one")
               .add(QStringLiteral("OEBPS/twice.xhtml"), "two")
               .archive()
        << false << int(Book::StatusWriteError)
        << QStringList{QStringLiteral("archive_write_header return error code -  10 ")};
}

// Each row runs in its own subfolder, so locking it touches nothing else, and the listing at the
// end shows only this book.
void TestBook::failedRewriteLeavesBookUntouched()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, archive);
    QFETCH(bool, lockFolder);
    QFETCH(int, status);
    QFETCH(QStringList, errors);
    // The XXXXXX in the template becomes a unique name in this test's folder.
    QTemporaryDir folder(dir->path() + QStringLiteral("/locked-XXXXXX"));
    const QString path = folder.path() + QLatin1Char('/') + name;
    QVERIFY(TestFiles::write(path, archive));

    Book book;
    // The change is made before the folder is locked, so only the rewrite meets the lock.
    QCOMPARE(book.Initialize(name, folder.path()), int(Book::StatusOk));
    const QByteArray package = book.ContentOpf();
    QByteArray changed;
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("New"), package, &changed),
             int(Book::StatusOk));
    // Removing write permission is enough for users other than root.
    if (lockFolder && !QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner))
        QFAIL("cannot make the folder read-only");
    // Root writes into read-only folders; an immutable folder stops it too.
    const bool immutable = lockFolder && geteuid() == 0 && makeImmutable(folder.path(), true);
    // Root ignores permissions. Without the immutable attribute the test cannot stop the write and
    // skips.
    if (lockFolder && geteuid() == 0 && !immutable)
        QSKIP("running as root on a file system without immutable folders");
    // Clearing here leaves only the rewrite's Error lines.
    capture->clear();
    const int result = book.ReplaceContentOpf(changed);
    // Undone before any comparison: a failing QCOMPARE returns at once, and the folder must be
    // removable afterwards.
    if (immutable)
        makeImmutable(folder.path(), false);
    // Write permission is restored for every row, which is harmless for those that never locked
    // the folder.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(result, status);
    QCOMPARE(book.lastStatus(), status);
    QCOMPARE(capture->messages(Logging::Error), errors);
    // The file must keep its original bytes.
    QCOMPARE(TestFiles::read(path), archive);
    // Neither the "~" file nor a temporary file of libzip's is left.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{name});
    // A failed rewrite leaves the book's package as it was.
    QCOMPARE(book.ContentOpf(), package);
}

// The book's file is made immutable after the change, so the final rename fails even for root.
void TestBook::failedReplaceLeavesBookUntouched()
{
    const QString path = bookPath("Kept.epub");
    QVERIFY(EpubBuilder::writeBook(path, QStringLiteral("T"), QStringLiteral("A")));
    const QByteArray original = TestFiles::read(path);
    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("Kept.epub"), dir->path()), int(Book::StatusOk));
    QByteArray changed;
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("New"), book.ContentOpf(), &changed),
             int(Book::StatusOk));
    // An immutable file cannot be replaced, not even by root.
    if (!makeImmutable(path, true))
        QSKIP("the file system has no immutable files");
    capture->clear();
    // chattr on the file, not the folder, so the "~" file can still be written and removed.
    const int result = book.ReplaceContentOpf(changed);
    // Undone before any comparison, so the temporary folder can be deleted even when a check
    // fails.
    makeImmutable(path, false);

    // The failure comes at the last step, the rename.
    QCOMPARE(result, int(Book::StatusReplaceError));
    QCOMPARE(capture->messages(Logging::Error), QStringList{QStringLiteral("Error rename file ")});
    QCOMPARE(TestFiles::read(path), original);
    // The written "~" file is removed after the failed rename.
    QVERIFY(!QFile::exists(path + QLatin1Char('~')));
    // The old package stays in the book, since the file still holds it.
    QCOMPARE(book.ContentOpf(), EpubBuilder::packageDocument(QStringLiteral("T"), QStringLiteral("A")));
}

// A path over 700 characters through twelve nested folders. Initialize, the rewrite and the reread
// must all handle it.
void TestBook::rewriteThroughLongPath()
{
    QString relative;
    // Twelve levels of 60 letters and a slash give 732 characters. With "Book.epub" the relative
    // path is 741.
    for (int level = 0; level < 12; ++level)
        relative += QString(60, QChar(QLatin1Char('a' + level))) + QLatin1Char('/');
    relative += QStringLiteral("Book.epub");
    // Checks that the full path really is long, whatever the length of the temporary folder.
    QVERIFY(dir->path().size() + relative.size() > 700);
    QVERIFY(EpubBuilder::writeBook(bookPath(relative), QStringLiteral("T"), QStringLiteral("A")));

    Book book;
    QCOMPARE(book.Initialize(relative, dir->path()), int(Book::StatusOk));
    QByteArray changed;
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("Long"), book.ContentOpf(), &changed),
             int(Book::StatusOk));
    QCOMPARE(book.ReplaceContentOpf(changed), int(Book::StatusOk));
    Book reread;
    QCOMPARE(reread.Initialize(relative, dir->path()), int(Book::StatusOk));
    QCOMPARE(reread.Title(), QStringLiteral("Long"));
}

// A symbolic link left at the "~" name points at the book itself. The rewrite must not write
// through it.
void TestBook::rewriteIgnoresLeftoverLink()
{
    // A "~" name that links to the book itself must not be written through.
    const QString path = bookPath("Linked.epub");
    QVERIFY(EpubBuilder::writeBook(path, QStringLiteral("T"), QStringLiteral("A")));
    // QFile::link makes a symbolic link at the "~" name.
    QVERIFY(QFile::link(path, path + QLatin1Char('~')));

    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("Linked.epub"), dir->path()), int(Book::StatusOk));
    QByteArray changed;
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("New"), book.ContentOpf(), &changed),
             int(Book::StatusOk));
    QCOMPARE(book.ReplaceContentOpf(changed), int(Book::StatusOk));
    // exists follows links, and isSymLink also sees a dangling link, so both checks are needed to
    // prove the name is gone.
    QVERIFY(!QFileInfo::exists(path + QLatin1Char('~')) && !QFileInfo(path + QLatin1Char('~')).isSymLink());
    Book reread;
    QCOMPARE(reread.Initialize(QStringLiteral("Linked.epub"), dir->path()), int(Book::StatusOk));
    QCOMPARE(reread.Title(), QStringLiteral("New"));
}

// Archives set against one list of expected entries. Each row except the first differs in exactly
// one way.
void TestBook::validateArchive_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("status");

    // 10 bytes, the size the expected list gives for content.opf.
    const QByteArray package("<package/>");
    const QByteArray chapter = noise(100000);
    // Each call starts a new builder with mimetype and the package, so the rows do not share
    // entries.
    auto start = [&]() {
        return EpubBuilder()
            .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
            .add(QStringLiteral("content.opf"), package);
    };
    QTest::newRow("whole") << start().add(QStringLiteral("chapter.xhtml"), chapter).archive()
                           << int(Book::StatusOk);
    // The chapter is missing.
    QTest::newRow("entry missing") << start().archive() << int(Book::StatusValidationFailed);
    QTest::newRow("extra entry")
        << start().add(QStringLiteral("chapter.xhtml"), chapter).add(QStringLiteral("x"), "x").archive()
        << int(Book::StatusValidationFailed);
    // Same entries and sizes, but the order differs from the expected list.
    QTest::newRow("entries in another order")
        << EpubBuilder()
               .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
               .add(QStringLiteral("chapter.xhtml"), chapter)
               .add(QStringLiteral("content.opf"), package)
               .archive()
        << int(Book::StatusValidationFailed);
    // The name differs only in case, which the check does not accept.
    QTest::newRow("entry renamed") << start().add(QStringLiteral("Chapter.xhtml"), chapter).archive()
                                   << int(Book::StatusValidationFailed);
    // 99999 bytes against the expected 100000.
    QTest::newRow("entry one byte short")
        << start().add(QStringLiteral("chapter.xhtml"), chapter.left(99999)).archive()
        << int(Book::StatusValidationFailed);
    // Right size, but a wrong CRC, so reading the data fails.
    QTest::newRow("entry damaged")
        << start().add(QStringLiteral("chapter.xhtml"), chapter, EpubBuilder::WrongCrc).archive()
        << int(Book::StatusValidationFailed);
    // "<packag2/>" also has 10 bytes: only its content differs from the package given to the
    // check.
    QTest::newRow("package document holds other bytes")
        << EpubBuilder()
               .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
               .add(QStringLiteral("content.opf"), "<packag2/>")
               .add(QStringLiteral("chapter.xhtml"), chapter)
               .archive()
        << int(Book::StatusValidationFailed);
    // Not a ZIP: the archive error comes before any entry check.
    QTest::newRow("no archive") << QByteArray("text") << int(Book::StatusArchiveError);
}

// Calls ValidateArchive directly with a path, the expected entries and the package bytes, and
// checks the status it returns and keeps. The check logs nothing.
void TestBook::validateArchive()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, status);
    QVERIFY(TestFiles::write(bookPath("check.epub"), archive));
    // Name, size and a flag that only content.opf has. 20 is the length of "application/epub+zip",
    // 10 that of "<package/>".
    const QList<Book::ExpectedEntry> expected{
        {"mimetype", 20, false}, {"content.opf", 10, true}, {"chapter.xhtml", 100000, false}};
    Book book;
    // The path is absolute here, unlike Initialize's relative path.
    QCOMPARE(book.ValidateArchive(bookPath("check.epub"), expected, "<package/>"), status);
    QCOMPARE(book.lastStatus(), status);
    QVERIFY(capture->lines().isEmpty());
}

// The same real books as readsRealBooks, this time rewritten.
void TestBook::rewritesRealBooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("calibre quick start") << "quick-start-guide.epub";
    QTest::newRow("creator with a character reference") << "developers-reference.epub";
    // The rewrite gives the book the creator it lacks.
    QTest::newRow("Japanese title, no creator") << "project-history-ja.epub";
    QTest::newRow("package document named by container.xml") << "mini-xml-manual.epub";
}

// Rewrites a copy of a real book with a new title and creator and checks it as rewriteRoundTrip
// checks generated books, except file(1) recognition.
void TestBook::rewritesRealBooks()
{
    QFETCH(QString, file);
    if (QStringLiteral(TARNWICK_REAL_EPUB_DIR).isEmpty())
        QSKIP("TARNWICK_REAL_EPUB_DIR is not set; scripts/test fetches the real books");
    // Real books are only ever rewritten as copies.
    QVERIFY(QFile::copy(realBook(file), bookPath(file)));
    // Gives the copy read and write rights for the owner, whatever rights the original had.
    QFile::setPermissions(bookPath(file), QFile::ReadOwner | QFile::WriteOwner);
    const QList<ZipEntry> before = zipEntries(bookPath(file));
    const QByteArray original = TestFiles::read(bookPath(file));
    // Expected methods: those of the original, except mimetype, which must be stored afterwards.
    QMap<QString, int> methods = compressionMethods(original);
    methods.insert(QStringLiteral("mimetype"), 0);

    Book book;
    QCOMPARE(book.Initialize(file, dir->path()), int(Book::StatusOk));
    QStringList packageEntries;
    // Entries ending in .opf are taken as the ones that will hold the new package.
    for (const ZipEntry &entry : before) {
        if (entry.name.endsWith(QLatin1String(".opf")))
            packageEntries.append(entry.name);
    }
    // A title with characters beyond Latin-1, to exercise the book's encoding.
    const QString title = QString::fromUtf8("Neuer Titel \xe2\x80\x93 \xe6\x96\xb0");
    QByteArray package = book.ContentOpf();
    // The changes are chained in place on one array.
    QCOMPARE(book.ChangeTagData(Book::TagTitle, title, package, &package), int(Book::StatusOk));
    QCOMPARE(book.ChangeTagData(Book::TagCreator, QStringLiteral("O'Neil & Co"), package, &package),
             int(Book::StatusOk));
    QCOMPARE(book.ReplaceContentOpf(package), int(Book::StatusOk));

    compareRewritten(before, zipEntries(bookPath(file)), packageEntries, package);
    // Compared in name order, the order compressionMethods returns.
    QCOMPARE(compressionMethods(TestFiles::read(bookPath(file))), methods);
    compareCopied(original, TestFiles::read(bookPath(file)), packageEntries);
    // None of these books puts mimetype first, so file(1) sees a ZIP archive before and after.
    QCOMPARE(fileType(bookPath(file)).section(QLatin1Char(','), 0, 0),
             fileType(realBook(file)).section(QLatin1Char(','), 0, 0));
    Book reread;
    QCOMPARE(reread.Initialize(file, dir->path()), int(Book::StatusOk));
    QCOMPARE(reread.Title(), title);
    QCOMPARE(reread.Author(), QStringLiteral("O'Neil & Co"));
}

// An empty file name marks the generated book. Every other row names a real book.
void TestBook::rewrittenBooksPassEpubcheck_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("generated book") << "";
    QTest::newRow("calibre quick start") << "quick-start-guide.epub";
    QTest::newRow("creator with a character reference") << "developers-reference.epub";
    QTest::newRow("Japanese title, no creator") << "project-history-ja.epub";
    QTest::newRow("package document named by container.xml") << "mini-xml-manual.epub";
}

// Compares epubcheck errors before and after the rewrite. Only errors the rewrite adds fail the
// test, since real books start with errors of their own.
void TestBook::rewrittenBooksPassEpubcheck()
{
    QFETCH(QString, file);
    if (!QFile::exists(QStringLiteral("/usr/bin/epubcheck")))
        QSKIP("epubcheck is not installed; scripts/setup installs it");
    // The empty name of the generated row is replaced by a file written here.
    if (file.isEmpty()) {
        file = QStringLiteral("generated.epub");
        QVERIFY(EpubBuilder::writeBook(bookPath(file), QStringLiteral("T"), QStringLiteral("A")));
    } else {
        if (QStringLiteral(TARNWICK_REAL_EPUB_DIR).isEmpty())
            QSKIP("TARNWICK_REAL_EPUB_DIR is not set; scripts/test fetches the real books");
        // Real books are copied first and only the copy is rewritten.
        QVERIFY(QFile::copy(realBook(file), bookPath(file)));
        // Read and write rights for the owner, so the rewrite can replace the copy.
        QFile::setPermissions(bookPath(file), QFile::ReadOwner | QFile::WriteOwner);
    }
    // Errors are compared as sets of strings without positions, so moved lines in the package
    // document do not count as new errors.
    const QSet<QString> before = epubcheckErrors(bookPath(file));
    // The generated book is valid; each real one already breaks a rule (PKG-006 at least).
    QCOMPARE(before.isEmpty(), file == QLatin1String("generated.epub"));

    Book book;
    QCOMPARE(book.Initialize(file, dir->path()), int(Book::StatusOk));
    QByteArray package = book.ContentOpf();
    // A title and a non-ASCII creator, both changed in place on one array.
    QCOMPARE(book.ChangeTagData(Book::TagTitle, QStringLiteral("Checked"), package, &package),
             int(Book::StatusOk));
    QCOMPARE(book.ChangeTagData(Book::TagCreator, QString::fromUtf8("Jos\xc3\xa9 Ng"), package, &package),
             int(Book::StatusOk));
    QCOMPARE(book.ReplaceContentOpf(package), int(Book::StatusOk));

    // Only errors missing from the earlier run are collected.
    QStringList added;
    for (const QString &error : epubcheckErrors(bookPath(file))) {
        if (!before.contains(error))
            added.append(error);
    }
    // On failure the message lists every added error, one per line.
    QVERIFY2(added.isEmpty(), qPrintable(added.join(QLatin1Char('\n'))));
}

// A QCoreApplication without a GUI is enough, since no test here opens a window.
QTEST_GUILESS_MAIN(TestBook)
#include "tst_book.moc"
