#ifndef BOOKCOPIER_H
#define BOOKCOPIER_H

#include <QHash>
#include <QString>

// Books onto the reader's storage, by the rules of its file system (FAT32): which name a
// book gets there, which books cannot go there at all, whether a book is there already,
// and the copy itself. The rules hold for every destination, since the destination is
// meant to be the reader.
class BookCopier
{
public:
    // What the reader holds at a book's path, against the book in the library.
    enum Found { NotThere, Same, Different };

    static constexpr qint64 largestFile = Q_INT64_C(4) * 1024 * 1024 * 1024 - 1;
    static constexpr int longestName = 255;

    explicit BookCopier(const QString &destDirPath);

    QString destination() const;

    // The book's path below the destination: each refused character, and a trailing dot
    // or space, becomes "_"; composed (NFC), so that the file name and its content id are
    // the same text.
    static QString readerPath(const QString &relativePath);
    // Why a book of this reader path and size cannot go onto the reader; empty when it can.
    static QString refusal(const QString &readerPath, qint64 size);
    // Paths the reader's file system takes for one file share this key.
    static QString clashKey(const QString &readerPath);

    // readerPath with every folder and file that exists already, in whatever case, named
    // as it is on the reader: the path where the book lands.
    QString landingPath(const QString &readerPath);
    // Whether the file at landingPath is the library's file at source: the same size and
    // modification time, or else the same bytes.
    Found compare(const QString &source, const QString &landingPath) const;

    // Copies the file at source to landingPath below the destination, through a temporary
    // file renamed when whole, keeping the modification time; never overwrites. On failure
    // nothing of the book is left and *error says why.
    bool CopyBook(const QString &source, const QString &landingPath, QString *error);
    // Makes everything copied so far reach the storage itself.
    bool flush(QString *error);

private:
    QString actualName(const QString &folder, const QString &name);

    QString destDirPath;
    // The names in each folder of the destination met so far, by their case-folded form.
    QHash<QString, QHash<QString, QString>> listings;
};

#endif
