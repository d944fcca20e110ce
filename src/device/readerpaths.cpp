/*
 * Finds the reader's storage root from the database path and places the destination below it; the
 * constructor fixes both once, and contentId only reads them.
 */
#include "device/readerpaths.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString onboard = QStringLiteral("file:///mnt/onboard/");

QString rootOf(const QString &dbFilePath)
{
    const QFileInfo database(dbFilePath);
    // The root is the parent of the database's folder, known only when that folder is named .kobo;
    // e.g. /media/R/.kobo/x.sqlite gives /media/R.
    if (dbFilePath.isEmpty() || database.absoluteDir().dirName() != QLatin1String(".kobo"))
        return QString();
    return ReaderPaths::realPath(database.absolutePath() + QLatin1String("/.."));
}

bool isOutside(const QString &relativePath)
{
    // Only a whole ".." component counts, so a folder named "..books" stays inside; an absolute
    // result is treated as outside too.
    return relativePath == QLatin1String("..") || relativePath.startsWith(QLatin1String("../"))
        || QDir::isAbsolutePath(relativePath);
}

} // namespace

ReaderPaths::ReaderPaths(const QString &dbFilePath, const QString &destDirPath)
    : root(rootOf(dbFilePath))
{
    if (root.isEmpty() || destDirPath.isEmpty())
        return;
    const QString below = QDir(root).relativeFilePath(realPath(destDirPath));
    if (!isOutside(below))
        folder = below;
}

QString ReaderPaths::storageRoot() const
{
    return root;
}

bool ReaderPaths::destinationOutside() const
{
    return !root.isEmpty() && folder.isNull();
}

QString ReaderPaths::contentId(const QString &rootPath, const QString &readerPath) const
{
    QString path;
    if (folder.isNull())
        path = QDir(rootPath).dirName() + QLatin1Char('/') + readerPath;
    else
        path = folder == QLatin1String(".") ? readerPath : folder + QLatin1Char('/') + readerPath;
    // Ids are kept composed, so that a name gets the same id whichever file system it
    // was read from.
    return (onboard + path).normalized(QString::NormalizationForm_C);
}

QString ReaderPaths::realPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so such a path is still made
    // absolute and cleaned.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}
