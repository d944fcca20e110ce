#ifndef READERCHECK_H
#define READERCHECK_H

#include <QCoreApplication>
#include <QList>
#include <QString>

class QSqlDatabase;

// Finds the readers whose storage is mounted, and tells whether a file is a reader's
// database a transfer can work on, before the user relies on it.
class ReaderCheck
{
    Q_DECLARE_TR_FUNCTIONS(ReaderCheck)

public:
    enum Result {
        DatabaseUsable,
        DatabaseMissing,
        DatabaseUnreadable,
        NotReaderDatabase,
        DatabaseReadOnly,
    };

    // A reader seen on a mounted volume.
    struct Reader
    {
        QString name;
        QString storagePath;
        QString databasePath;
    };

    // The mounted volumes that hold .kobo/KoboReader.sqlite.
    static QList<Reader> findReaders();
    // Opens the file read-only, never creating it. Anything but DatabaseUsable comes
    // with a sentence for the user in *reason.
    static Result checkDatabase(const QString &dbFilePath, QString *reason);
    // Whether an open database holds the reader's Shelf and ShelfContent tables; anything
    // but DatabaseUsable comes with a sentence for the user in *reason.
    static Result checkTables(const QSqlDatabase &database, QString *reason);
};

#endif
