/*
 * Writes a file's data through to the disk and renames one file over another, using the platform's
 * own calls: _commit and MoveFileExW on Windows, fsync and rename elsewhere.
 */
#include "book/fileswap.h"

#include <QFile>
#include <QString>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cstdio>
#include <unistd.h>
#endif

bool FileSwap::flush(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return fsync(file.handle()) == 0;
#endif
}

bool FileSwap::replace(const QString &source, const QString &target)
{
    // Best effort: a book that cannot keep its permissions is still better replaced.
    QFile::setPermissions(source, QFile::permissions(target));
#ifdef Q_OS_WIN
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move itself has reached the disk.
    return MoveFileExW(reinterpret_cast<const wchar_t *>(source.utf16()),
                       reinterpret_cast<const wchar_t *>(target.utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        != 0;
#else
    return std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
#endif
}
