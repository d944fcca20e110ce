/*
 * Runs the sqlite3 command-line shell as a child process, feeding it a script on standard input
 * and reading its output lines. rows() and dump() wrap run() with an output mode or dot-command
 * and turn a failure into a single marker line. quote() and maskTimestamps() shape text so it
 * compares with those lines.
 */
#include "sqliteshell.h"

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

bool SqliteShell::run(const QString &dbPath, const QByteArray &script, QStringList *lines)
{
    QProcess process;
    process.setWorkingDirectory(QStringLiteral(TARNWICK_READER_SCHEMAS));
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), dbPath});
    process.write(script);
    // Closing standard input lets the shell see the end of the script and exit.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    const QByteArray errors = process.readAllStandardError();
    // Any text on standard error counts as failure, even when the exit code is 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || !errors.isEmpty()) {
        qWarning("sqlite3 failed: %s", errors.constData());
        return false;
    }
    if (lines)
        *lines
            = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return true;
}

QStringList SqliteShell::rows(const QString &dbPath, const QString &select)
{
    QStringList lines;
    if (!run(dbPath, ".mode quote\n" + select.toUtf8() + ";\n", &lines))
        return {QStringLiteral("<sqlite3 failed>")};
    return lines;
}

QStringList SqliteShell::dump(const QString &dbPath)
{
    QStringList lines;
    if (!run(dbPath, ".dump\n", &lines))
        return {QStringLiteral("<sqlite3 failed>")};
    return lines;
}

QString SqliteShell::quote(const QString &text)
{
    // "it's" becomes 'it''s'.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''"))
        + QLatin1Char('\'');
}

QStringList SqliteShell::maskTimestamps(QStringList lines, const QString &earliest, const QString &latest)
{
    const QRegularExpression stamp(QStringLiteral("'(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)'"));
    for (QString &line : lines) {
        QRegularExpressionMatchIterator matches = stamp.globalMatch(line);
        QStringList written;
        while (matches.hasNext()) {
            const QString found = matches.next().captured(1);
            // The stamps have fixed width, so comparing them as text orders them in time; stamps
            // outside the bounds stay as they are.
            if (found >= earliest && found <= latest)
                written.append(found);
        }
        // Matches are all gathered before the line changes, and replacing the bare stamp keeps its
        // quotes: '2025-02-01T09:31:00Z' becomes '<ts>'.
        for (const QString &found : written)
            line.replace(found, QStringLiteral("<ts>"));
    }
    return lines;
}
