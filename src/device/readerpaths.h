#ifndef READERPATHS_H
#define READERPATHS_H

#include <QString>

// Where things are on the reader: the root of its storage (the folder holding .kobo),
// where the destination folder lies below it, and the content id under which the reader
// knows a book file.
class ReaderPaths
{
public:
    ReaderPaths(const QString &dbFilePath, const QString &destDirPath);

    // The root of the reader's storage; empty when the database is not in a .kobo folder.
    QString storageRoot() const;
    // Whether books copied to the destination would lie outside the reader's storage,
    // where the reader never finds them. False when the storage root is not known.
    bool destinationOutside() const;
    // The id of a book copied to readerPath below the destination folder. Without a
    // known storage root the last folder of rootPath stands for the destination.
    QString contentId(const QString &rootPath, const QString &readerPath) const;

    // The path as the file system knows it, so that a folder reached through a link or
    // written with ".." is recognised as the same folder.
    static QString realPath(const QString &path);

private:
    QString root;
    // Where the destination lies below the root ("." for the root itself); null when it
    // does not, or the root is unknown.
    QString folder;
};

#endif
