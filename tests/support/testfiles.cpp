/*
 * Whole-file helpers for tests. write creates the parent folder, truncates the file, and succeeds
 * only if every byte was written and flushed. read and hash treat a file that cannot be opened as
 * empty bytes.
 */
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray TestFiles::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool TestFiles::write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray TestFiles::hash(const QString &path)
{
    // A file that cannot be opened hashes the same as an empty file, because read returns empty
    // bytes for it.
    return QCryptographicHash::hash(read(path), QCryptographicHash::Sha256);
}
