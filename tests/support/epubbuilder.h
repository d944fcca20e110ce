#ifndef EPUBBUILDER_H
#define EPUBBUILDER_H

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QString>

// Writes EPUB (ZIP) files for tests, byte by byte, without the archive library under test.
//
// A valid book in one call, folders created as needed (a null title or creator leaves
// that element out of the package document):
//     EpubBuilder::writeBook(dir.filePath("Author/Book.epub"), "Title", "Author");
//
// Any archive, entry by entry, in the order added:
//     EpubBuilder()
//         .addMinimalBook("OPS/Content.OPF", EpubBuilder::packageDocument("Title", "Author"))
//         .add("OPS/Kapitel_ä.xhtml", chapter)                       // UTF-8 name, flagged
//         .add("OPS/broken.xhtml", chapter, EpubBuilder::WrongCrc)   // damaged entry
//         .write(path);
class EpubBuilder
{
public:
    enum Option {
        Deflated = 0x0,
        Stored = 0x1,
        // The stored checksum does not match the data, as in a damaged file.
        WrongCrc = 0x2,
        // Checksum and sizes only after the data, as streaming ZIP writers leave them.
        SizesAfterData = 0x4,
        // Unix permissions 0755 instead of 0644.
        Executable = 0x8,
        // The name in Latin-1 without the UTF-8 flag, as old tools wrote names.
        Latin1Name = 0x10,
        // The name in Latin-1 but flagged as UTF-8, as broken tools write names.
        MislabelledLatin1Name = 0x40,
        // Sizes and offset in ZIP64 extra fields, as writers of very large archives leave
        // them (not together with SizesAfterData).
        Zip64 = 0x20
    };
    Q_DECLARE_FLAGS(Options, Option)

    static bool writeBook(const QString &path, const QString &title, const QString &creator);
    // An EPUB 3 package document listing nav.xhtml beside it.
    static QByteArray packageDocument(const QString &title, const QString &creator);
    static QByteArray containerDocument(const QString &packagePath);
    static QByteArray navDocument();

    // The mimetype (stored, first), META-INF/container.xml naming packagePath, the package
    // document at packagePath and the nav.xhtml it lists.
    EpubBuilder &addMinimalBook(const QString &packagePath, const QByteArray &package);
    EpubBuilder &add(const QString &name, const QByteArray &data, Options options = Deflated);
    // A folder entry; its name gets the trailing "/" that marks folders in ZIP.
    EpubBuilder &addDirectory(const QString &name);

    QByteArray archive() const;
    // Creates missing folders; false when the file cannot be written whole.
    bool write(const QString &path) const;

private:
    struct Entry
    {
        QString name;
        QByteArray data;
        Options options;
    };
    QList<Entry> entries;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(EpubBuilder::Options)

#endif
