#ifndef SQLITESHELL_H
#define SQLITESHELL_H

#include <QStringList>

class QByteArray;
class QString;

// The sqlite3 shell, run on a database for tests. Scripts run in the folder of the
// reader schemas kept with the tests (shelves-older.sql, shelves-current.sql and
// device-current.sql), so ".read device-current.sql" makes a reader's database.
class SqliteShell
{
public:
    // Runs the script on the database; the output lines go to *lines.
    static bool run(const QString &dbPath, const QByteArray &script, QStringList *lines = nullptr);
    // Rows as SQL literals ('text', NULL), one line per row, columns separated by commas.
    static QStringList rows(const QString &dbPath, const QString &select);
    static QStringList dump(const QString &dbPath);
};

#endif
