#include "book/book.h"
#include "log/log.h"

#include "capturedestination.h"
#include "epubbuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

namespace {

// Sets the process locale for as long as it lives, as a program started under LC_ALL=C runs.
class ProcessLocale
{
public:
    explicit ProcessLocale(const char *name)
        : previous(std::setlocale(LC_ALL, nullptr))
    {
        std::setlocale(LC_ALL, name);
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, previous.constData()); }

private:
    QByteArray previous;
};

QByteArray packageWithMetadata(const QByteArray &metadata)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">\n"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        + metadata
        + "\n</metadata>\n"
          "<manifest/>\n"
          "</package>\n";
}

QString realBook(const QString &name)
{
    return QStringLiteral(TARNWICK_REAL_EPUB_DIR) + QLatin1Char('/') + name;
}

} // namespace

class TestBook : public QObject {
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
    void logsEveryStep();
    void utf8NamesWhateverTheLocale_data();
    void utf8NamesWhateverTheLocale();
    void readsRealBooks_data();
    void readsRealBooks();

private:
    QString bookPath(const QString &relativePath) const;

    QSharedPointer<CaptureDestination> capture;
    QTemporaryDir dir;
};

void TestBook::init()
{
    capture = CaptureDestination::install();
}

QString TestBook::bookPath(const QString &relativePath) const
{
    return dir.path() + QLatin1Char('/') + relativePath;
}

void TestBook::emptyBook()
{
    Book book;
    QCOMPARE(book.Status(), int(Book::StatusOk));
    QVERIFY(book.ContentOpf().isEmpty());
    QVERIFY(book.RelativePath().isEmpty());
    QVERIFY(book.RootPath().isEmpty());
}

void TestBook::readsTitleAndAuthor_data()
{
    QTest::addColumn<QByteArray>("metadata");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");

    QTest::newRow("plain") << QByteArray("<dc:title>Emma</dc:title><dc:creator>Jane Austen</dc:creator>")
                           << "Emma"
                           << "Jane Austen";
    QTest::newRow("two creators, the first wins")
        << QByteArray("<dc:title>T</dc:title><dc:creator>First</dc:creator><dc:creator>Second</dc:creator>")
        << "T"
        << "First";
    QTest::newRow("empty title followed by a titled one")
        << QByteArray("<dc:title/><dc:title></dc:title><dc:title>Second</dc:title><dc:creator>A</dc:creator>")
        << "Second"
        << "A";
    QTest::newRow("spaces are kept") << QByteArray("<dc:title>  Spaced </dc:title><dc:creator>A</dc:creator>")
                                     << "  Spaced "
                                     << "A";
    QTest::newRow("character reference resolved")
        << QByteArray("<dc:title>T</dc:title><dc:creator>Developer&#x27;s Team</dc:creator>") << "T"
        << "Developer's Team";
    QTest::newRow("non-ASCII text") << QByteArray("<dc:title>Debian \xe5\xb0\x8f\xe5\x8f\xb2</dc:title>")
                                    << QString::fromUtf8("Debian \xe5\xb0\x8f\xe5\x8f\xb2") << "";
    // Reading compares local names, so a Dublin Core element without the dc prefix counts.
    QTest::newRow("default namespace without dc prefix")
        << QByteArray("<title xmlns=\"http://purl.org/dc/elements/1.1/\">Plain</title>"
                      "<creator xmlns=\"http://purl.org/dc/elements/1.1/\">Writer</creator>")
        << "Plain"
        << "Writer";
    QTest::newRow("no creator") << QByteArray("<dc:title>Alone</dc:title>") << "Alone"
                                << "";
    // The first title starts with a comment, so it is passed over for the next one.
    QTest::newRow("element starting with a comment is passed over")
        << QByteArray("<dc:title><!-- c -->Hidden</dc:title><dc:title>Shown</dc:title>") << "Shown"
        << "";
}

void TestBook::readsTitleAndAuthor()
{
    QFETCH(QByteArray, metadata);
    QFETCH(QString, title);
    QFETCH(QString, author);
    const QByteArray package = packageWithMetadata(metadata);
    QVERIFY(
        EpubBuilder().addMinimalBook(QStringLiteral("OEBPS/content.opf"), package).write(bookPath("b.epub")));

    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("b.epub"), dir.path()), int(Book::StatusOk));
    QCOMPARE(book.ContentOpf(), package);
    QCOMPARE(book.Title(), title);
    QCOMPARE(book.Status(), title.isEmpty() ? int(Book::StatusNotFound) : int(Book::StatusOk));
    QCOMPARE(book.Author(), author);
    QCOMPARE(book.Status(), author.isEmpty() ? int(Book::StatusNotFound) : int(Book::StatusOk));
}

void TestBook::findsPackageDocument_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("contentOpf");

    const QByteArray first = EpubBuilder::packageDocument(QStringLiteral("First"), QStringLiteral("A"));
    const QByteArray second = EpubBuilder::packageDocument(QStringLiteral("Second"), QStringLiteral("B"));
    QTest::newRow("content.opf inside OPS, upper case")
        << EpubBuilder().addMinimalBook(QStringLiteral("OPS/Content.OPF"), first).archive() << first;
    QTest::newRow("content.opf and content.opf.bak, joined in archive order")
        << EpubBuilder()
               .addMinimalBook(QStringLiteral("OEBPS/content.opf"), first)
               .add(QStringLiteral("OEBPS/content.opf.bak"), second)
               .archive()
        << first + second;
    QTest::newRow("package document named only by container.xml")
        << EpubBuilder().addMinimalBook(QStringLiteral("OEBPS/package.opf"), first).archive() << first;
    // Streaming writers leave sizes out of the local header; the data is read to its end.
    QTest::newRow("sizes only after the data")
        << EpubBuilder()
               .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
               .add(QStringLiteral("content.opf"), first, EpubBuilder::SizesAfterData)
               .archive()
        << first;
    QTest::newRow("stored package document")
        << EpubBuilder().add(QStringLiteral("content.opf"), second, EpubBuilder::Stored).archive() << second;
    QTest::newRow("damaged entry other than the package document")
        << EpubBuilder()
               .addMinimalBook(QStringLiteral("OEBPS/content.opf"), first)
               .add(QStringLiteral("OEBPS/broken.xhtml"), "<html/>", EpubBuilder::WrongCrc)
               .archive()
        << first;
}

void TestBook::findsPackageDocument()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, contentOpf);
    QFile file(bookPath("found.epub"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(archive), archive.size());
    file.close();

    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("found.epub"), dir.path()), int(Book::StatusOk));
    QCOMPARE(book.Status(), int(Book::StatusOk));
    QCOMPARE(book.ContentOpf(), contentOpf);
    QVERIFY(capture->messages(Logging::Error).isEmpty());
}

void TestBook::refusesUnreadableBooks_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("errors");

    const QByteArray package = EpubBuilder::packageDocument(QStringLiteral("T"), QStringLiteral("A"));
    const QStringList openError { QStringLiteral("archive_read_open_memory return error code -  -30 ") };
    const QStringList notFound { QStringLiteral("content.opf not found in epub archive  ") };

    QTest::newRow("plain text file") << QByteArray("This is no book.\n") << int(Book::StatusArchiveError)
                                     << openError;
    QTest::newRow("empty file") << QByteArray() << int(Book::StatusArchiveError) << openError;
    QTest::newRow("ZIP without a package document")
        << EpubBuilder()
               .add(QStringLiteral("mimetype"), "application/epub+zip", EpubBuilder::Stored)
               .add(QStringLiteral("OEBPS/chapter.xhtml"), "<html/>")
               .archive()
        << int(Book::StatusNotFound) << notFound;
    QTest::newRow("ZIP without entries") << EpubBuilder().archive() << int(Book::StatusNotFound) << notFound;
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
        << QStringList { QStringLiteral("archive_read_data return error code -  -20 ") };
}

void TestBook::refusesUnreadableBooks()
{
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QStringList, errors);
    QFile file(bookPath("bad.epub"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();

    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("bad.epub"), dir.path()), status);
    QCOMPARE(book.Status(), status);
    QCOMPARE(capture->messages(Logging::Error), errors);
}

void TestBook::refusesOversizedPackageDocument()
{
    // Compresses to a few kilobytes but would unpack to more than the limit.
    const QByteArray huge(int(Book::maxDocumentSize) + 1, ' ');
    QVERIFY(EpubBuilder().add(QStringLiteral("content.opf"), huge).write(bookPath("bomb.epub")));

    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("bomb.epub"), dir.path()), int(Book::StatusArchiveError));
    QCOMPARE(capture->messages(Logging::Error),
             QStringList { QStringLiteral("entry too large -  \"content.opf\" ") });
    QVERIFY(book.ContentOpf().size() <= Book::maxDocumentSize);
}

void TestBook::logsEveryStep()
{
    QVERIFY(EpubBuilder::writeBook(bookPath("Some Author/Some Book.epub"), QStringLiteral("Emma"),
                                   QStringLiteral("Jane Austen")));
    Book book;
    book.Initialize(QStringLiteral("Some Author/Some Book.epub"), dir.path());
    book.Title();
    book.Author();
    const QStringList expected {
        QStringLiteral("Start Initialize epub -  \"%1/Some Author/Some Book.epub\" ").arg(dir.path()),
        QStringLiteral("call getting data - \"title\" "),
        QStringLiteral(" data - \"Emma\" "),
        QStringLiteral("call getting data - \"creator\" "),
        QStringLiteral(" data - \"Jane Austen\" "),
    };
    QCOMPARE(capture->messages(Logging::Info), expected);
    QVERIFY(capture->messages(Logging::Error).isEmpty());
    QCOMPARE(book.RelativePath(), QStringLiteral("Some Author/Some Book.epub"));
    QCOMPARE(book.RootPath(), dir.path());
}

void TestBook::utf8NamesWhateverTheLocale_data()
{
    QTest::addColumn<QString>("packagePath");
    QTest::newRow("UTF-8 chapter names around content.opf") << QStringLiteral("OEBPS/content.opf");
    QTest::newRow("UTF-8 package document named by container.xml")
        << QString::fromUtf8("OEBPS/paquet_\xc3\xa9t\xc3\xa9.opf");
}

void TestBook::utf8NamesWhateverTheLocale()
{
    QFETCH(QString, packagePath);
    QVERIFY(EpubBuilder()
                .add(QString::fromUtf8("OEBPS/Kapitel_\xc3\xa4.xhtml"), "<html/>")
                .addMinimalBook(packagePath,
                                EpubBuilder::packageDocument(QStringLiteral("T"), QStringLiteral("A")))
                .add(QString::fromUtf8("OEBPS/\xe7\xac\xac\xe4\xb8\x80\xe7\xab\xa0.xhtml"), "<html/>")
                .write(bookPath("utf8.epub")));

    const ProcessLocale plainC("C");
    Book book;
    QCOMPARE(book.Initialize(QStringLiteral("utf8.epub"), dir.path()), int(Book::StatusOk));
    QCOMPARE(book.Title(), QStringLiteral("T"));
    QVERIFY(capture->messages(Logging::Error).isEmpty());
}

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

void TestBook::readsRealBooks()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, author);
    if (QStringLiteral(TARNWICK_REAL_EPUB_DIR).isEmpty())
        QSKIP("TARNWICK_REAL_EPUB_DIR is not set; scripts/test fetches the real books");
    QVERIFY2(QFile::exists(realBook(file)), qPrintable(realBook(file)));

    Book book;
    QCOMPARE(book.Initialize(file, QStringLiteral(TARNWICK_REAL_EPUB_DIR)), int(Book::StatusOk));
    QCOMPARE(book.Title(), title);
    QCOMPARE(book.Author(), author);
}

QTEST_GUILESS_MAIN(TestBook)
#include "tst_book.moc"
