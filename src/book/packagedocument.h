#ifndef PACKAGEDOCUMENT_H
#define PACKAGEDOCUMENT_H

#include <QByteArray>
#include <QString>

// A book's package document: its title and author as readers take them, and changes to
// them made in the document's own text, so that everything else stays as its maker wrote it.
class PackageDocument
{
public:
    enum Field { Title, Author };
    // Results of setField.
    enum Result { Changed, Malformed, NoPlace };

    // White space as XML metadata is read: trimmed, inner runs made one space.
    static QString normalized(const QString &text);
    // The first element of that local name whose first content is text, that text
    // normalized; found is false when there is none.
    static QString firstText(const QByteArray &document, const QString &localName, bool *found);
    // The title is the first title element with text; the author the first creator with
    // text whose role is author, else the first such creator without a role, else the
    // first creator with text. Read together, in one pass.
    struct Metadata
    {
        QString title;
        bool hasTitle;
        QString author;
        bool hasAuthor;

        QString field(Field which) const { return which == Title ? title : author; }
    };
    static Metadata metadata(const QByteArray &document);

    // Gives the field the value in document's bytes: the same element reading takes (its
    // stale sort key removed when the author changes), or a new one in the metadata when the
    // document has none. The bytes keep their encoding; characters it cannot hold are
    // written as character references. Changed also when the field already reads as value.
    static Result setField(Field field, const QString &value, QByteArray *document);
};

#endif
