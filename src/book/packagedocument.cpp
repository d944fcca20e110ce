/*
 * Reads the title and author of an EPUB package document, and rewrites either of them in place
 * while keeping the rest of the bytes as they were. The scan function walks the XML once with
 * QXmlStreamReader. It records the title, creator and meta elements with their character offsets,
 * and where the Dublin Core elements' parent and the metadata element lie. Reading scans the raw
 * bytes and stops after the metadata. setField first decodes the bytes with DecodedDocument, which
 * must be able to re-encode them exactly, then scans the whole text and builds Splices. These
 * replace an element's content, drop its sort keys, or insert a new element; they are applied from
 * the end backwards and the result is encoded again.
 */
#include "book/packagedocument.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringConverter>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace {

// Dublin Core elements are recognised by this namespace URI, whatever prefix the document binds to
// it.
const QString dublinCore = QStringLiteral("http://purl.org/dc/elements/1.1/");
const QString packageNamespace = QStringLiteral("http://www.idpf.org/2007/opf");

// Only these four characters are XML white space; a no-break space, for example, is kept by
// normalized as ordinary text.
bool isXmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
        || c == QLatin1Char('\r');
}

// One element of interest, with its place in the decoded text.
struct Element
{
    // Kept as written, prefix included, so that a rebuilt end tag matches the start tag.
    QString qualifiedName;
    QString text;
    // True when the character data right after the start tag is non-empty once normalized; text
    // holds only that first run, so content that begins with a child element or a comment counts
    // as no text.
    bool hasText = false;
    // Offsets into the decoded text: start is the start tag's '<', contentStart is just past its
    // '>', and end is just past the end tag; end equals contentStart for an element written as
    // <name/>.
    qsizetype start = 0;
    qsizetype contentStart = 0;
    qsizetype end = 0;
    QString id;
    QString refines;
    QString property;
    QString role;
    // The qualified name of its opf:file-as attribute, if it has one.
    QString fileAs;
};

// Where a new metadata element can go: after the last child of the element that holds
// the book's Dublin Core elements.
struct Place
{
    bool valid = false;
    qsizetype contentStart = 0;
    qsizetype end = 0;
    // Both stay -1 when the element has no child element, which makes insertion put new elements
    // just before its end tag.
    qsizetype lastChildStart = -1;
    qsizetype lastChildEnd = -1;
    // Prefix to namespace URI, as in scope at the element; an empty prefix stands for the default
    // namespace.
    QHash<QString, QString> namespaces;
};

struct Scan
{
    QList<Element> titles;
    QList<Element> creators;
    QList<Element> metas;
    Place dublinCoreParent;
    Place metadata;
    // The prefix the document writes Dublin Core elements with; null when it has none.
    QString dublinCorePrefix;
    // Set only when the reader found no error and every opened element was closed.
    bool wellFormed = false;
};

// One open element on the scan's stack; its child bounds are updated as each child closes.
struct Frame
{
    // The Scan list holding this element's Element, or null when it is not one of interest;
    // listIndex finds the entry again when the end tag arrives.
    QList<Element> *list = nullptr;
    qsizetype listIndex = 0;
    qsizetype start = 0;
    qsizetype contentStart = 0;
    qsizetype lastChildStart = -1;
    qsizetype lastChildEnd = -1;
    QXmlStreamNamespaceDeclarations declarations;
    bool metadata = false;
    bool dublinCoreParent = false;
};

void fill(Place *place, const Frame &frame, qsizetype end)
{
    place->valid = true;
    place->contentStart = frame.contentStart;
    place->end = end;
    place->lastChildStart = frame.lastChildStart;
    place->lastChildEnd = frame.lastChildEnd;
}

// Declarations of the first count frames, outer first, so an inner redeclaration wins:
// xmlns:dc="A" outside and xmlns:dc="B" inside maps dc to B.
QHash<QString, QString> namespacesInScope(const QList<Frame> &frames, qsizetype count)
{
    QHash<QString, QString> namespaces;
    for (qsizetype i = 0; i < count; ++i) {
        for (const QXmlStreamNamespaceDeclaration &declaration : frames.at(i).declarations)
            namespaces.insert(declaration.prefix().toString(), declaration.namespaceUri().toString());
    }
    return namespaces;
}

// Matches by local name only, in any namespace, so <opf:meta> and <meta> both count as metas.
QList<Element> *listFor(Scan *scan, QStringView localName)
{
    if (localName == QLatin1String("title"))
        return &scan->titles;
    if (localName == QLatin1String("creator"))
        return &scan->creators;
    if (localName == QLatin1String("meta"))
        return &scan->metas;
    return nullptr;
}

// id, refines and property count only without a namespace; role and file-as also count in the OPF
// namespace. For file-as, the qualified name is stored (for example "opf:file-as") so that
// withoutAttribute can find it as written.
Element elementAt(const QXmlStreamReader &reader, qsizetype start)
{
    Element element;
    element.qualifiedName = reader.qualifiedName().toString();
    element.start = start;
    element.contentStart = reader.characterOffset();
    for (const QXmlStreamAttribute &attribute : reader.attributes()) {
        const QStringView name = attribute.name();
        const bool plain = attribute.namespaceUri().isEmpty();
        const bool ofPackage = plain || attribute.namespaceUri() == packageNamespace;
        if (plain && name == QLatin1String("id"))
            element.id = attribute.value().toString();
        else if (plain && name == QLatin1String("refines"))
            element.refines = attribute.value().toString();
        else if (plain && name == QLatin1String("property"))
            element.property = attribute.value().toString();
        else if (ofPackage && name == QLatin1String("role"))
            element.role = attribute.value().trimmed().toString();
        else if (ofPackage && name == QLatin1String("file-as"))
            element.fileAs = attribute.qualifiedName().toString();
    }
    return element;
}

// Walks the document once. A reading stops at the end of the metadata, where all it needs
// lies; a change reads to the end, since only a well-formed document may be changed.
Scan scan(QXmlStreamReader *reader, const QString &text, bool wholeDocument)
{
    Scan result;
    bool metadataSeen = false;
    QList<Frame> frames;
    // Points into a Scan list and is used only on the very next token, before any later append
    // could move the list's storage.
    Element *awaitingText = nullptr;
    while (!reader->atEnd()) {
        reader->readNext();
        // Only a text token that comes straight after the start tag is taken; CDATA sections are
        // not.
        if (awaitingText && reader->isCharacters() && !reader->isCDATA()) {
            awaitingText->text = PackageDocument::normalized(reader->text().toString());
            awaitingText->hasText = !awaitingText->text.isEmpty();
        }
        awaitingText = nullptr;
        if (reader->isStartElement()) {
            // The first Dublin Core element below the root fixes the prefix and marks its parent.
            // Namespaces are taken from the frames up to that parent, because the Dublin Core
            // element itself is not on the stack yet.
            if (reader->namespaceUri() == dublinCore && result.dublinCorePrefix.isNull()
                && !frames.isEmpty()) {
                // Not null even when empty: the elements are in the default namespace then.
                result.dublinCorePrefix
                    = reader->prefix().isEmpty() ? QStringLiteral("") : reader->prefix().toString();
                frames.last().dublinCoreParent = true;
                result.dublinCoreParent.namespaces = namespacesInScope(frames, frames.size());
            }
            Frame frame;
            frame.declarations = reader->namespaceDeclarations();
            frame.list = listFor(&result, reader->name());
            frame.contentStart = reader->characterOffset();
            // The start tag ends where the reader stands, and '<' cannot occur inside it.
            frame.start = text.isNull() ? 0 : text.lastIndexOf(QLatin1Char('<'), frame.contentStart - 1);
            // Only the first metadata element is treated as the metadata; a later one is scanned
            // as an ordinary element.
            frame.metadata = !metadataSeen && reader->name() == QLatin1String("metadata");
            metadataSeen = metadataSeen || frame.metadata;
            frames.append(frame);
            if (frame.metadata)
                result.metadata.namespaces = namespacesInScope(frames, frames.size());
            if (frame.list) {
                // The frame was already appended by value, so its list index is stored in the copy
                // on the stack.
                frames.last().listIndex = frame.list->size();
                frame.list->append(elementAt(*reader, frame.start));
                awaitingText = &frame.list->last();
            }
        } else if (reader->isEndElement() && !frames.isEmpty()) {
            const Frame frame = frames.takeLast();
            // The reader stands just past the end tag, so end covers the whole element.
            const qsizetype end = reader->characterOffset();
            if (frame.list)
                (*frame.list)[frame.listIndex].end = end;
            if (frame.dublinCoreParent)
                fill(&result.dublinCoreParent, frame, end);
            if (frame.metadata)
                fill(&result.metadata, frame, end);
            // Each closing element becomes its parent's last child, so when the parent closes,
            // lastChildEnd is the end of its final child element.
            if (!frames.isEmpty()) {
                frames.last().lastChildStart = frame.start;
                frames.last().lastChildEnd = end;
            }
            // Stopping here leaves the root open, so such a scan is never wellFormed; only
            // setField, which reads to the end, checks that flag.
            if (frame.metadata && !wholeDocument)
                break;
        }
    }
    result.wellFormed = !reader->hasError() && frames.isEmpty();
    return result;
}

Scan scanBytes(const QByteArray &document)
{
    QXmlStreamReader reader(document);
    return scan(&reader, QString(), false);
}

// The index of the first element with text, or -1 when none has any.
int firstWithText(const QList<Element> &elements)
{
    const auto found
        = std::find_if(elements.cbegin(), elements.cend(), [](const Element &e) { return e.hasText; });
    return found == elements.cend() ? -1 : int(found - elements.cbegin());
}

// The roles of a creator: its opf:role, and the role metas that refine it.
QStringList rolesOf(const Element &creator, const QList<Element> &metas)
{
    QStringList roles;
    if (!creator.role.isEmpty())
        roles.append(creator.role);
    if (creator.id.isEmpty())
        return roles;
    // Refinements are matched by "#" plus the id, with refines trimmed: a creator with id "c1" is
    // refined by <meta property="role" refines=" #c1 ">aut</meta>.
    const QString reference = QLatin1Char('#') + creator.id;
    for (const Element &meta : metas) {
        if (meta.property == QLatin1String("role") && meta.refines.trimmed() == reference && meta.hasText)
            roles.append(meta.text);
    }
    return roles;
}

// Among creators with text, the first with role "aut" is chosen, then the first with no role at
// all, then the first with any text. Example: [illustrator "Bo", creator with no role "Ann"] gives
// index 1; -1 only when no creator has text.
int authorIndex(const Scan &scan)
{
    int withoutRole = -1;
    for (int i = 0; i < scan.creators.size(); ++i) {
        const Element &creator = scan.creators.at(i);
        if (!creator.hasText)
            continue;
        const QStringList roles = rolesOf(creator, scan.metas);
        if (roles.contains(QLatin1String("aut")))
            return i;
        if (roles.isEmpty() && withoutRole < 0)
            withoutRole = i;
    }
    return withoutRole >= 0 ? withoutRole : firstWithText(scan.creators);
}

QString textAt(const QList<Element> &elements, int index, bool *found)
{
    *found = index >= 0;
    return index >= 0 ? elements.at(index).text : QString();
}

// A change of the decoded text.
struct Splice
{
    // Replaces the half-open range [from, to) of the decoded text with text; an insertion has from
    // == to.
    qsizetype from;
    qsizetype to;
    QString text;
};

// The document's text and the encoding its bytes are in, kept so that the changed text
// goes back into the same encoding, byte order mark included.
class DecodedDocument
{
public:
    bool decode(const QByteArray &bytes);
    QString escaped(const QString &value) const;
    QByteArray encode(const QString &changed) const;

    QString text;

private:
    bool encodable(char32_t codePoint) const;

    QByteArray encodingName;
    std::optional<QStringConverter::Encoding> encoding;
    bool byteOrderMark = false;
};

bool DecodedDocument::decode(const QByteArray &bytes)
{
    // When Qt cannot tell the encoding from the first bytes, the encoding name in the XML
    // declaration is used, or UTF-8 when there is none.
    encoding = QStringConverter::encodingForData(bytes, u'<');
    if (!encoding) {
        static const QRegularExpression declaration(
            QStringLiteral("^<\\?xml[^>]*\\sencoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
        // Latin-1 maps each byte to one character, so an ASCII declaration matches whatever
        // encoding follows it.
        const QRegularExpressionMatch match = declaration.match(QString::fromLatin1(bytes.left(200)));
        encodingName = match.hasMatch() ? match.captured(1).toLatin1() : QByteArray("UTF-8");
    }
    // ConvertInitialBom keeps a leading byte order mark in the text as U+FEFF, so it can be
    // detected below and written back by encode.
    QStringDecoder decoder = encoding
        ? QStringDecoder(*encoding, QStringConverter::Flag::ConvertInitialBom)
        : QStringDecoder(encodingName.constData(), QStringConverter::Flag::ConvertInitialBom);
    // An encoding name Qt does not know yields an invalid decoder, and setField then reports
    // Malformed.
    if (!decoder.isValid())
        return false;
    text = decoder(bytes);
    if (decoder.hasError())
        return false;
    byteOrderMark = text.startsWith(QChar(0xfeff));
    if (byteOrderMark)
        text.remove(0, 1);
    // Only a document whose bytes come back exactly from its text can be changed in place.
    return encode(text) == bytes;
}

QByteArray DecodedDocument::encode(const QString &changed) const
{
    const QStringConverter::Flags flags
        = byteOrderMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default;
    QStringEncoder encoder
        = encoding ? QStringEncoder(*encoding, flags) : QStringEncoder(encodingName.constData(), flags);
    return encoder(changed);
}

// A code point counts as encodable when it encodes without error and decodes back to itself; in an
// ISO-8859-1 document 'é' passes and U+20AC does not.
bool DecodedDocument::encodable(char32_t codePoint) const
{
    const QString character = QString::fromUcs4(&codePoint, 1);
    QStringEncoder encoder = encoding ? QStringEncoder(*encoding) : QStringEncoder(encodingName.constData());
    const QByteArray bytes = encoder(character);
    QStringDecoder decoder = encoding ? QStringDecoder(*encoding) : QStringDecoder(encodingName.constData());
    return !encoder.hasError() && QString(decoder(bytes)) == character;
}

QString DecodedDocument::escaped(const QString &value) const
{
    QString result;
    // Code points are walked rather than QChars, so a surrogate pair is judged and referenced as
    // one character.
    for (const char32_t codePoint : value.toUcs4()) {
        if (codePoint == U'&')
            result += QLatin1String("&amp;");
        else if (codePoint == U'<')
            result += QLatin1String("&lt;");
        else if (codePoint == U'>')
            result += QLatin1String("&gt;");
        else if (codePoint < 0x80 || encodable(codePoint))
            result += QString::fromUcs4(&codePoint, 1);
        else
            result += QStringLiteral("&#x%1;").arg(uint(codePoint), 0, 16);
    }
    return result;
}

// The range of a whole element, with the white space that indents it when it stands on a
// line of its own, so that removing it leaves no empty line.
Splice removal(const QString &text, const Element &element)
{
    // Example: in "\n    <meta .../>" the range backs over the four spaces and the newline, and a
    // preceding \r too. If other text stands before the element on its line, only the element is
    // removed.
    qsizetype from = element.start;
    while (from > 0 && (text.at(from - 1) == QLatin1Char(' ') || text.at(from - 1) == QLatin1Char('\t')))
        --from;
    if (from > 0 && text.at(from - 1) == QLatin1Char('\n')) {
        --from;
        if (from > 0 && text.at(from - 1) == QLatin1Char('\r'))
            --from;
    } else {
        from = element.start;
    }
    return {from, element.end, QString()};
}

// The start tag without the named attribute (and the white space before it).
QString withoutAttribute(const QString &tag, const QString &name)
{
    // Skips the element name, then walks each attribute: white space, a name up to '=', white
    // space or the tag's end, and a value closed by the same quote that opened it.
    qsizetype at = 1;
    while (at < tag.size() && !isXmlSpace(tag.at(at)) && tag.at(at) != QLatin1Char('>')
           && tag.at(at) != QLatin1Char('/'))
        ++at;
    while (at < tag.size()) {
        const qsizetype from = at;
        while (at < tag.size() && isXmlSpace(tag.at(at)))
            ++at;
        const qsizetype nameStart = at;
        while (at < tag.size() && tag.at(at) != QLatin1Char('=') && !isXmlSpace(tag.at(at))
               && tag.at(at) != QLatin1Char('>') && tag.at(at) != QLatin1Char('/'))
            ++at;
        // Anything that does not parse as an attribute ends the walk, and the tag is returned
        // unchanged.
        if (at == nameStart)
            break;
        const QString attribute = tag.mid(nameStart, at - nameStart);
        at = tag.indexOf(QRegularExpression(QStringLiteral("[\"']")), at);
        if (at < 0)
            break;
        const qsizetype close = tag.indexOf(tag.at(at), at + 1);
        if (close < 0)
            break;
        at = close + 1;
        // Cuts from the white space before the name to past the closing quote: <dc:creator
        // opf:file-as="Doe, J" id="c"> without opf:file-as gives <dc:creator id="c">.
        if (attribute == name)
            return tag.left(from) + tag.mid(at);
    }
    return tag;
}

QString newline(const QString &text)
{
    // CRLF is used if the document has it anywhere, otherwise LF.
    return text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

// A new element after the last child of the place, indented as that child is.
std::optional<Splice> insertion(const QString &text, const Scan &scan, const QString &localName,
                                const QString &value)
{
    // The parent of the existing Dublin Core elements is preferred, then the metadata element; an
    // empty <metadata/> has no room, since its end equals its content start.
    const Place &place = scan.dublinCoreParent.valid ? scan.dublinCoreParent : scan.metadata;
    if (!place.valid || place.end == place.contentStart)
        return std::nullopt;
    // The document's own Dublin Core prefix is used, or "dc" when it has none. A declaration is
    // added to the new element whenever that prefix is not bound to Dublin Core at the place.
    const QString prefix = scan.dublinCorePrefix.isNull() ? QStringLiteral("dc") : scan.dublinCorePrefix;
    const QString name = prefix.isEmpty() ? localName : prefix + QLatin1Char(':') + localName;
    QString element = QLatin1Char('<') + name;
    if (place.namespaces.value(prefix) != dublinCore) {
        element += (prefix.isEmpty() ? QStringLiteral(" xmlns") : QStringLiteral(" xmlns:") + prefix)
            + QStringLiteral("=\"") + dublinCore + QLatin1Char('"');
    }
    element += QLatin1Char('>') + value + QStringLiteral("</") + name + QLatin1Char('>');
    // With no child element, the new element goes right before the place's end tag, found as the
    // last "</" before its end.
    if (place.lastChildEnd < 0) {
        const qsizetype contentEnd = text.lastIndexOf(QLatin1String("</"), place.end - 1);
        return Splice{contentEnd, contentEnd, element};
    }
    // The indent is the text from the line's start to the last child. Only when that is all white
    // space on a line after the first does the element get a new line with the same indent: after
    // "\n    <dc:title>X</dc:title>" comes "\n    <dc:creator>Ann</dc:creator>".
    const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n'), place.lastChildStart) + 1;
    const QString indent = text.mid(lineStart, place.lastChildStart - lineStart);
    const bool ownLine = std::all_of(indent.cbegin(), indent.cend(), isXmlSpace) && lineStart > 0;
    return Splice{place.lastChildEnd, place.lastChildEnd,
                  ownLine ? newline(text) + indent + element : element};
}

// Splices that give the element the value as its whole content.
QList<Splice> textChange(const QString &text, const Element &element, const QString &startTag,
                         const QString &value)
{
    const QString oldTag = text.mid(element.start, element.contentStart - element.start);
    if (element.end == element.contentStart) {
        // An empty element written as <name/> gets a start and an end tag.
        QString open = startTag;
        // Drops the "/>"; a tag written "<a />" keeps its space and becomes "<a >".
        open.chop(2);
        return {{element.start, element.end,
                 open + QLatin1Char('>') + value + QStringLiteral("</") + element.qualifiedName
                     + QLatin1Char('>')}};
    }
    // Everything between the start tag and the last "</" is replaced, child elements included. The
    // start tag gets its own splice only if it changed, and the two ranges never overlap.
    const qsizetype contentEnd = text.lastIndexOf(QLatin1String("</"), element.end - 1);
    QList<Splice> splices{{element.contentStart, contentEnd, value}};
    if (startTag != oldTag)
        splices.append({element.start, element.contentStart, startTag});
    return splices;
}

} // namespace

// Runs of XML white space become one space, and leading and trailing runs are dropped: "  Jane\n
// Doe  " gives "Jane Doe".
QString PackageDocument::normalized(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool space = false;
    for (const QChar c : text) {
        if (isXmlSpace(c)) {
            space = !result.isEmpty();
            continue;
        }
        if (space)
            result += QLatin1Char(' ');
        space = false;
        result += c;
    }
    return result;
}

// Returns the first non-empty text directly after any start tag with this local name, in any
// namespace and anywhere in the document; afterMatch lasts for one token only, so text after a
// child or comment is not taken.
QString PackageDocument::firstText(const QByteArray &document, const QString &localName, bool *found)
{
    QXmlStreamReader reader(document);
    bool afterMatch = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (afterMatch && reader.isCharacters() && !reader.isCDATA()) {
            const QString text = normalized(reader.text().toString());
            if (!text.isEmpty()) {
                *found = true;
                return text;
            }
        }
        afterMatch = reader.isStartElement() && reader.name() == localName;
    }
    *found = false;
    return QString();
}

PackageDocument::Metadata PackageDocument::metadata(const QByteArray &document)
{
    const Scan result = scanBytes(document);
    Metadata metadata;
    metadata.title = textAt(result.titles, firstWithText(result.titles), &metadata.hasTitle);
    metadata.author = textAt(result.creators, authorIndex(result), &metadata.hasAuthor);
    return metadata;
}

// Malformed means the bytes do not re-encode to themselves or the XML is not well-formed. Changed
// is also returned when nothing needed changing; NoPlace means no element exists and there is
// nowhere to add one.
PackageDocument::Result PackageDocument::setField(Field field, const QString &value, QByteArray *document)
{
    DecodedDocument decoded;
    if (!decoded.decode(*document))
        return Malformed;
    const QString &text = decoded.text;
    QXmlStreamReader reader(text);
    const Scan result = scan(&reader, text, true);
    if (!result.wellFormed)
        return Malformed;
    const QList<Element> &elements = field == Title ? result.titles : result.creators;
    int index = field == Title ? firstWithText(elements) : authorIndex(result);
    // When no candidate has text, the first element, even an empty one, is filled rather than a
    // new one added.
    if (index < 0 && !elements.isEmpty())
        index = 0;
    const QString wanted = normalized(value);
    QList<Splice> splices;
    if (index < 0) {
        // Asking to clear a field that has no element leaves the document untouched.
        if (wanted.isEmpty())
            return Changed;
        const std::optional<Splice> added
            = insertion(text, result, field == Title ? QStringLiteral("title") : QStringLiteral("creator"),
                        decoded.escaped(value));
        if (!added)
            return NoPlace;
        splices.append(*added);
    } else {
        const Element &element = elements.at(index);
        // A value that already reads so is left as it was written, sort key included.
        if (element.text == wanted && (element.hasText || wanted.isEmpty()))
            return Changed;
        QString startTag = text.mid(element.start, element.contentStart - element.start);
        if (field == Author && !element.fileAs.isEmpty())
            startTag = withoutAttribute(startTag, element.fileAs);
        splices = textChange(text, element, startTag, decoded.escaped(value));
        // A sort key of the old name would file the book under it on readers that sort.
        const QString reference = QLatin1Char('#') + element.id;
        for (const Element &meta : result.metas) {
            // Only metas whose refines names this creator's id are removed, and only when the
            // author changes; a creator without an id keeps every file-as meta.
            if (field == Author && !element.id.isEmpty() && meta.property == QLatin1String("file-as")
                && meta.refines.trimmed() == reference)
                splices.append(removal(text, meta));
        }
    }
    // Applying splices from the highest offset down means each replacement leaves the offsets of
    // those still to come valid: a splice at 120 is made before one at 40.
    std::sort(splices.begin(), splices.end(),
              [](const Splice &a, const Splice &b) { return a.from > b.from; });
    QString changed = text;
    for (const Splice &splice : splices)
        changed.replace(splice.from, splice.to - splice.from, splice.text);
    *document = decoded.encode(changed);
    return Changed;
}
