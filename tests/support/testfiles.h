#ifndef TESTFILES_H
#define TESTFILES_H

#include <QByteArray>

class QString;

// Reading and writing whole files in tests.
class TestFiles
{
public:
    // The file's bytes; empty when it cannot be read.
    static QByteArray read(const QString &path);
    // Writes the bytes as the whole file, making missing folders; false when not all were written.
    static bool write(const QString &path, const QByteArray &bytes);
    // A SHA-256 of the file's bytes, to tell whether a file changed.
    static QByteArray hash(const QString &path);
};

#endif
