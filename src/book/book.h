#ifndef BOOK_H
#define BOOK_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class ArchiveReader;
class ArchiveWriter;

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

    // One entry of a rewritten archive as it must read back.
    struct ExpectedEntry
    {
        QString name;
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
    int Status() const;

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

    QString filePath() const;
    void readTags(const QString &tagName);
    bool isPackageEntry(const QString &name) const;
    int readArchive(QByteArray *container, bool *found);
    int lastNeededEntry(const QStringList &names, bool wantContainer) const;
    int readEntries(ArchiveReader *reader, QByteArray *container, bool *found);
    int writeNewArchive(const QString &tempPath, const QByteArray &newContent, QList<ExpectedEntry> *entries);
    int copyEntries(ArchiveReader *reader, ArchiveWriter *writer, const QByteArray &newContent,
                    QList<ExpectedEntry> *entries);

    int status = StatusOk;
    QByteArray contentOpf;
    // What GetTagData found in contentOpf, by tag name.
    QHash<QString, TagValue> knownTags;
    QString relativePath;
    QString rootPath;
    // The package document's entry as META-INF/container.xml names it; empty while the
    // entries whose names contain "content.opf" serve as the package document.
    QString packagePath;
};

#endif
