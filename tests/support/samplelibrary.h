#ifndef SAMPLELIBRARY_H
#define SAMPLELIBRARY_H

#include <QString>

// A small library to try the program with, and a pretend reader to transfer it to:
//     <folder>/Library                     EPUB books of several authors, one damaged file
//     <folder>/Reader/.kobo/KoboReader.sqlite  the reader's database, current firmware's shape
//     <folder>/Reader/Books                the folder the books go to
class SampleLibrary
{
public:
    explicit SampleLibrary(const QString &folder);

    // Writes the library and the reader; false if anything could not be written.
    bool create() const;

    QString libraryPath() const;
    QString readerDatabasePath() const;
    QString destinationPath() const;

private:
    bool createBooks() const;
    bool createReaderDatabase() const;

    QString folder;
};

#endif
