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

    // A text as a SQL literal, as rows() and dump() write it: in single quotes, each
    // quote in it doubled.
    static QString quote(const QString &text);
    // The lines with every quoted timestamp from earliest to latest written as '<ts>', so
    // rows a run wrote compare with expected ones. The bounds are in the reader's form
    // ("2025-02-01T09:30:00Z"), whose fixed-width texts sort as the moments they name.
    static QStringList maskTimestamps(QStringList lines, const QString &earliest, const QString &latest);
};

#endif
