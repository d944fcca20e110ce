#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Starts the real program and reads the journal it writes beside its executable.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void journalStartsWithTheRunsFirstLines();

private:
    static QString journalPath();
};

QString TestStartup::journalPath()
{
    return QFileInfo(QStringLiteral(TARNWICK_EXECUTABLE)).absolutePath() + QStringLiteral("/Log/journal.log");
}

void TestStartup::journalStartsWithTheRunsFirstLines()
{
    // A journal of an earlier run, far above the 10 MiB that would rotate a size-limited log.
    QVERIFY(QDir().mkpath(QFileInfo(journalPath()).path()));
    {
        QFile old(journalPath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        const QByteArray line(1023, 'o');
        for (int i = 0; i < 10241; ++i)
            old.write(line + '\n');
    }

    // Started from elsewhere, the journal is still written beside the executable.
    QTemporaryDir workingDir;
    QProcess program;
    program.setWorkingDirectory(workingDir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TARNWICK_EXECUTABLE), QStringList());
    QVERIFY(program.waitForStarted());

    QStringList lines;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]() {
            QFile journal(journalPath());
            if (!journal.open(QIODevice::ReadOnly))
                return false;
            const QString text = QString::fromUtf8(journal.readAll());
            lines = text.split(QLatin1Char('\n'));
            // Until the program has started, the file still holds the earlier run.
            return text.contains(QLatin1String("Main window was created"));
        }(),
        20000);
    program.kill();
    program.waitForFinished();

    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(2).isEmpty());
    const QString stamp = QStringLiteral("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}");
    QVERIFY2(QRegularExpression(QStringLiteral("^ INFO %1 ---->started $").arg(stamp))
                 .match(lines.at(0))
                 .hasMatch(),
             qPrintable(lines.at(0)));
    QVERIFY2(QRegularExpression(QStringLiteral("^ INFO %1 Main window was created $").arg(stamp))
                 .match(lines.at(1))
                 .hasMatch(),
             qPrintable(lines.at(1)));
    QVERIFY(!QFile::exists(journalPath() + QStringLiteral(".1")));
    QVERIFY(!QFile::exists(workingDir.filePath(QStringLiteral("Log"))));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
