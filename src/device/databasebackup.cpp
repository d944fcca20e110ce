/*
 * Names and prunes the backup copies of a reader's database. folderFor builds a per-reader folder
 * from readerName, which prefers the serial number in the reader's .kobo/version and otherwise
 * uses a hash of the database file's real path. unusedPath picks a timestamped file name in that
 * folder, and removeOld then trims the folder to kept copies while sparing the one just made.
 */
#include "device/databasebackup.h"

#include "device/readerpaths.h"
#include "log/log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// The first field of .kobo/version, as the reader writes it: "N418...,4.38.21908,...".
QString serialNumber(const QString &dbFilePath)
{
    const QString root = ReaderPaths(dbFilePath, QString()).storageRoot();
    if (root.isEmpty())
        return QString();
    QFile version(root + QStringLiteral("/.kobo/version"));
    if (!version.open(QIODevice::ReadOnly))
        return QString();
    // Only the first line, at most 256 bytes, is read, and section 0 keeps the text before its
    // first comma.
    const QString serial
        = QString::fromLatin1(version.readLine(256)).section(QLatin1Char(','), 0, 0).trimmed();
    // The serial becomes a folder name, so anything other than 1 to 64 letters, digits, '_' or '-'
    // is dropped and the path hash is used instead.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return plain.match(serial).hasMatch() ? serial : QString();
}

} // namespace

QString DatabaseBackup::folderFor(const QString &dbFilePath)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/backups/")
        + readerName(dbFilePath);
}

QString DatabaseBackup::readerName(const QString &dbFilePath)
{
    const QString serial = serialNumber(dbFilePath);
    if (!serial.isEmpty())
        return serial;
    const QByteArray hash
        = QCryptographicHash::hash(ReaderPaths::realPath(dbFilePath).toUtf8(), QCryptographicHash::Sha256);
    // The 16 hex digits are the hash's first 8 bytes.
    return QStringLiteral("database-") + QString::fromLatin1(hash.toHex().left(16));
}

QString DatabaseBackup::unusedPath(const QDir &folder)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = QStringLiteral("KoboReader-%1.sqlite").arg(stamp);
    // A second copy within the same second gets "-2" after the stamp, and a third gets "-3".
    for (int number = 2; folder.exists(name); ++number)
        name = QStringLiteral("KoboReader-%1-%2.sqlite").arg(stamp).arg(number);
    return folder.absoluteFilePath(name);
}

// Newest by the time each was written, not by name: the number added to a name already
// taken within the same second does not sort in the order of making.
void DatabaseBackup::removeOld(const QDir &folder, const QString &newest)
{
    const QFileInfoList backups
        = folder.entryInfoList({QStringLiteral("KoboReader-*.sqlite")}, QDir::Files, QDir::Time);
    // The count starts at 1 for the newest copy, which is skipped, so with kept at 5 the four next
    // newest survive and every older copy is removed.
    int count = 1;
    for (const QFileInfo &backup : backups) {
        if (backup.absoluteFilePath() == newest)
            continue;
        if (count < kept) {
            ++count;
            continue;
        }
        if (!QFile::remove(backup.absoluteFilePath())) {
            TLOG_ERROR() << "Cannot remove old backup - " << backup.absoluteFilePath();
        }
    }
}
