#include "device/bookcopier.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace {

// FAT keeps modification times in steps of two seconds.
const qint64 timeStepMs = 2000;
const QString temporaryName = QStringLiteral(".tarnwick-copy.part");

bool refusedCharacter(QChar c)
{
    return c.unicode() < 0x20 || QStringLiteral("\\:*?\"<>|").contains(c);
}

QString tr(const char *text)
{
    return QCoreApplication::translate("BookCopier", text);
}

QString systemError(int code)
{
    return qt_error_string(code);
}

// Copies the bytes from one open file to the other: inside the kernel where the system
// offers it, else through a buffer.
bool copyBytes(QFile *in, QFile *out, QString *error)
{
#ifdef Q_OS_LINUX
    for (;;) {
        const ssize_t copied = copy_file_range(in->handle(), nullptr, out->handle(), nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied < 0)
            break;
    }
    // Some file systems cannot copy this way; the bytes copied so far stay, and the rest
    // goes through the buffer from where the copy stopped.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        *error = systemError(errno);
        return false;
    }
    const off_t done = lseek(in->handle(), 0, SEEK_CUR);
    if (done < 0 || !in->seek(done) || !out->seek(lseek(out->handle(), 0, SEEK_CUR))) {
        *error = systemError(errno);
        return false;
    }
#endif
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 count;
    while ((count = in->read(buffer.data(), buffer.size())) > 0) {
        errno = 0;
        if (out->write(buffer.constData(), count) != count) {
            // A short write, as on a full disk, leaves the reason only in errno.
            *error = errno != 0 ? systemError(errno) : out->errorString();
            return false;
        }
    }
    if (count < 0)
        *error = in->errorString();
    return count == 0;
}

// Windows and other systems without syncfs get each file to the disk as it is closed.
bool flushFile(QFile *file)
{
#if defined(Q_OS_WIN)
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file->handle()))) != 0;
#elif defined(Q_OS_LINUX)
    Q_UNUSED(file);
    return true;
#else
    return fsync(file->handle()) == 0;
#endif
}

bool sameBytes(const QString &first, const QString &second)
{
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return false;
    while (!a.atEnd()) {
        const QByteArray chunk = a.read(1 << 20);
        if (chunk.isEmpty() || b.read(chunk.size()) != chunk)
            return false;
    }
    return b.atEnd();
}

} // namespace

BookCopier::BookCopier(const QString &destDirPath)
    : destDirPath(destDirPath)
{
}

QString BookCopier::destination() const
{
    return destDirPath;
}

// A component "." or ".." gets "_" for its last dot, so no book ever lands outside the
// destination.
QString BookCopier::readerPath(const QString &relativePath)
{
    QStringList parts = relativePath.normalized(QString::NormalizationForm_C).split(QLatin1Char('/'));
    for (QString &part : parts) {
        for (QChar &c : part) {
            if (refusedCharacter(c))
                c = QLatin1Char('_');
        }
        if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
            part[part.size() - 1] = QLatin1Char('_');
    }
    return parts.join(QLatin1Char('/'));
}

QString BookCopier::refusal(const QString &readerPath, qint64 size)
{
    if (size > largestFile)
        return tr("larger than the reader's file system can hold (4 GiB)");
    const QStringList parts = readerPath.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.size() > longestName)
            return tr("name longer than the reader's file system allows (255 characters): %1").arg(part);
    }
    return QString();
}

QString BookCopier::clashKey(const QString &readerPath)
{
    return readerPath.toCaseFolded();
}

QString BookCopier::landingPath(const QString &readerPath)
{
    const QStringList parts = readerPath.split(QLatin1Char('/'));
    QString folder = destDirPath;
    QStringList landing;
    for (int i = 0; i < parts.size(); ++i) {
        const QString name = actualName(folder, parts.at(i));
        if (name.isEmpty())
            return (landing + parts.mid(i)).join(QLatin1Char('/'));
        landing.append(name);
        folder += QLatin1Char('/') + name;
    }
    return landing.join(QLatin1Char('/'));
}

// The name under which the folder holds name, in whatever case; empty when it does not.
// Read from the folder's listing even where the file system ignores case itself, so that
// a content id names the file as the reader sees it.
QString BookCopier::actualName(const QString &folder, const QString &name)
{
    auto listing = listings.find(folder);
    if (listing == listings.end()) {
        QHash<QString, QString> names;
        const QStringList entries
            = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries)
            names.insert(clashKey(entry.normalized(QString::NormalizationForm_C)), entry);
        listing = listings.insert(folder, names);
    }
    return listing->value(clashKey(name));
}

BookCopier::Found BookCopier::compare(const QString &source, const QString &landingPath) const
{
    const QFileInfo onReader(destDirPath + QLatin1Char('/') + landingPath);
    if (!onReader.isFile())
        return NotThere;
    const QFileInfo inLibrary(source);
    if (onReader.size() != inLibrary.size())
        return Different;
    if (qAbs(onReader.lastModified().msecsTo(inLibrary.lastModified())) < timeStepMs)
        return Same;
    return sameBytes(source, onReader.filePath()) ? Same : Different;
}

bool BookCopier::CopyBook(const QString &source, const QString &landingPath, QString *error)
{
    const QString target = destDirPath + QLatin1Char('/') + landingPath;
    const QString folder = QFileInfo(target).path();
    if (QFileInfo::exists(target)) {
        *error = tr("a file is already at %1 on the reader").arg(landingPath);
        return false;
    }
    if (!QDir().mkpath(folder)) {
        *error
            = tr("the folder %1 cannot be made: %2").arg(QFileInfo(landingPath).path(), systemError(errno));
        return false;
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = in.errorString();
        return false;
    }
    const QDateTime modified = QFileInfo(in).lastModified();
    QFile out(folder + QLatin1Char('/') + temporaryName);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        *error = out.errorString();
        return false;
    }
    bool ok = copyBytes(&in, &out, error);
    // A time that cannot be kept only costs a comparison of the bytes at the next transfer.
    out.setFileTime(modified, QFileDevice::FileModificationTime);
    if (ok && !flushFile(&out)) {
        *error = systemError(errno);
        ok = false;
    }
    out.close();
    if (ok && out.error() != QFileDevice::NoError) {
        *error = out.errorString();
        ok = false;
    }
    // The rename refuses a target that appeared meanwhile: nothing on the reader is overwritten.
    if (ok && !out.rename(target)) {
        *error = out.errorString();
        ok = false;
    }
    if (!ok)
        out.remove();
    return ok;
}

bool BookCopier::flush(QString *error)
{
#ifdef Q_OS_LINUX
    const int folder = ::open(QFile::encodeName(destDirPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = folder >= 0 && syncfs(folder) == 0;
    if (!ok)
        *error = systemError(errno);
    if (folder >= 0)
        ::close(folder);
    return ok;
#else
    Q_UNUSED(error);
    return true;
#endif
}
