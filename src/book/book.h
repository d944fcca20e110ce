#ifndef BOOK_H
#define BOOK_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class ZipArchive;

// One EPUB file of the source library: its package document, and the title and author
// read from it. Held through QSharedPointer and never copied.
class Book
{
public:
    enum BookStatus {
        StatusOk = 0,
        StatusArchiveError = 1,
        StatusNotFound = 2,
        StatusWriteError = 3,
        StatusValidationFailed = 4,
        StatusReplaceError = 5
    };
    enum TagKind { TagCreator = 0, TagTitle = 1 };

    // The largest package document (or container.xml) a book may hold; anything larger is
    // a damaged or hostile file, refused before it can exhaust memory.
    static constexpr qint64 maxDocumentSize = 16 * 1024 * 1024;

    // One entry of a rewritten archive as it must read back: its name's bytes as stored.
    struct ExpectedEntry
    {
        QByteArray name;
        qint64 size;
        bool package;
    };

    Book();

    int Initialize(const QString &relativePath, const QString &rootPath);
    QString Author();
    QString Title();
    QString GetTagData(const QString &tagName);
    QString RelativePath() const;
    QString RootPath() const;
    QByteArray ContentOpf() const;
    int ChangeTagData(int tagKind, const QString &newValue, QByteArray opfIn, QByteArray *opfOut);
    int ReplaceContentOpf(const QByteArray &newContent);
    // Reads the archive back whole: exactly these entries in this order, each one's data
    // decompressing (its checksum checked) to its size, package entries holding exactly
    // packageContent. Returns 0, 1 (unreadable) or 4 (anything else); logs nothing.
    int ValidateArchive(const QString &archivePath, const QList<ExpectedEntry> &entries,
                        const QByteArray &packageContent);
    // The status the last operation left, one of BookStatus.
    int lastStatus() const;

    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;

private:
    struct TagValue
    {
        QString text;
        bool found;
        // Whether a caller has asked for it, and its reading was logged.
        bool asked;
    };
    // A change made by ChangeTagData, kept so that it can be made again on the package
    // document as the file holds it when the book is rewritten.
    struct Edit
    {
        int tagKind;
        QString value;
    };

    QString filePath() const;
    int openArchive(ZipArchive *zip) const;
    void readTag(const QString &tagName);
    int readPackage(const ZipArchive &zip, QList<qint64> *entries, QByteArray *document) const;
    int editDocument(int tagKind, const QString &value, QByteArray *document);
    void noteEdit(int tagKind, const QString &value, const QByteArray &opfIn, const QByteArray &opfOut);
    int currentDocument(const QByteArray &found, const QByteArray &newContent, QByteArray *document);
    bool readsAsEdited(const QByteArray &document) const;
    int writeNewArchive(const ZipArchive &source, const QList<qint64> &packageEntries,
                        const QString &tempPath, const QByteArray &document, QList<ExpectedEntry> *entries);
    int copyEntries(const ZipArchive &source, const QList<qint64> &packageEntries, ZipArchive *target,
                    const QByteArray &document, QList<ExpectedEntry> *entries);

    int status = StatusOk;
    QByteArray contentOpf;
    // What GetTagData found in contentOpf, by tag name.
    QHash<QString, TagValue> knownTags;
    QString relativePath;
    QString rootPath;
    // The changes that made editedOpf out of contentOpf, in the order they were made.
    QList<Edit> edits;
    QByteArray editedOpf;
};

#endif
