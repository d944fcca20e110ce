/*
 * Starts standard tools through the launcher program that lies beside the benchmark executable,
 * passing it the command text and a temporary report path. It waits for the launcher and turns the
 * launcher's one-line report into a Sample. quote makes any text into one shell word for building
 * such commands.
 */
#include "command.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

Sample Command::run(const QString &command)
{
    Sample sample;
    // Every early return below hands back a sample still marked failed.
    sample.failed = true;
    QTemporaryFile report;
    if (!report.open())
        return sample;
    QByteArray launcher = QFile::encodeName(QCoreApplication::applicationDirPath()
                                            + QStringLiteral("/tarnwick-bench-launch"));
    QByteArray text = command.toUtf8();
    QByteArray reportPath = QFile::encodeName(report.fileName());
    char *argv[] = {launcher.data(), text.data(), reportPath.data(), nullptr};
    // posix_spawn does not copy the benchmark's page tables, whatever its size by then.
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, launcher.constData(), nullptr, nullptr, argv, environ) != 0
        || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return sample;
    // The report holds five space-separated numbers. For example, "0.5 0.4 2048 4096 0\n" gives a
    // sample that did not fail, because the newline is trimmed from the exit code before it is
    // compared.
    const QStringList fields = QString::fromLatin1(report.readAll()).split(QLatin1Char(' '));
    if (fields.size() != 5)
        return sample;
    sample.seconds = fields.at(0).toDouble();
    sample.cpuSeconds = fields.at(1).toDouble();
    sample.peakKb = fields.at(2).toLongLong();
    sample.readBytes = fields.at(3).toLongLong();
    sample.failed = fields.at(4).trimmed() != QLatin1String("0");
    return sample;
}

QString Command::quote(const QString &text)
{
    QString quoted = text;
    // Each quote closes the word, adds an escaped quote and reopens the word, so it's becomes
    // 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
