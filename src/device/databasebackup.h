#ifndef DATABASEBACKUP_H
#define DATABASEBACKUP_H

#include <QString>

class QDir;

// Where the copies of a reader's database go, and how many are kept. Each reader has a
// folder of its own in the user's data folder, so that transfers to one reader never
// push out another reader's copies.
class DatabaseBackup
{
public:
    static constexpr int kept = 5;

    // <user data folder>/backups/<reader>: the reader is named by the serial number in
    // <root>/.kobo/version when there is one, else by the database file's path.
    static QString folderFor(const QString &dbFilePath);
    static QString readerName(const QString &dbFilePath);
    // KoboReader-<yyyyMMdd-HHmmss>.sqlite, numbered when that name is taken already.
    static QString unusedPath(const QDir &folder);
    // Removes all but the newest copies; the one just made is kept whatever the clock says.
    static void removeOld(const QDir &folder, const QString &newest);
};

#endif
