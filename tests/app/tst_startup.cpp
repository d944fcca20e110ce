#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"
#include "testvolume.h"

// Starts the real program and reads the journal it writes.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void journalStartsWithTheRunsFirstLines();
    void journalGoesToTheUserDataFolderWhenTheProgramFolderIsReadOnly();
    void installsLikeADesktopProgram();

private:
    static QString journalPath();
    // Runs the program until its journal tells that the main window is there, and
    // gives the journal's lines at that moment.
    void runUntilStarted(const QString &executable, const QString &journal, QStringList *lines);
    static void checkFirstLines(const QStringList &lines);

    QTemporaryDir home;
};

QString TestStartup::journalPath()
{
    return QFileInfo(QStringLiteral(TARNWICK_EXECUTABLE)).absolutePath() + QStringLiteral("/Log/journal.log");
}

void TestStartup::runUntilStarted(const QString &executable, const QString &journal, QStringList *lines)
{
    // Started from elsewhere, with settings and user data of its own.
    QTemporaryDir workingDir;
    QProcess program;
    program.setWorkingDirectory(workingDir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    program.setProcessEnvironment(environment);
    program.start(executable, QStringList());
    QVERIFY(program.waitForStarted());

    QTRY_VERIFY_WITH_TIMEOUT(
        [&]() {
            QFile file(journal);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QString text = QString::fromUtf8(file.readAll());
            *lines = text.split(QLatin1Char('\n'));
            // Until the program has started, the file may still hold an earlier run.
            return text.contains(QLatin1String("Main window was created"));
        }(),
        20000);
    program.kill();
    program.waitForFinished();
    QVERIFY(!QFileInfo::exists(workingDir.filePath(QStringLiteral("Log"))));
}

void TestStartup::checkFirstLines(const QStringList &lines)
{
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
}

void TestStartup::journalStartsWithTheRunsFirstLines()
{
    // A journal of an earlier run, far above the 10 MiB that would rotate a size-limited log.
    QVERIFY(TestFiles::write(journalPath(), (QByteArray(1023, 'o') + '\n').repeated(10241)));

    QStringList lines;
    runUntilStarted(QStringLiteral(TARNWICK_EXECUTABLE), journalPath(), &lines);
    checkFirstLines(lines);
    QVERIFY(!QFile::exists(journalPath() + QStringLiteral(".1")));
}

void TestStartup::journalGoesToTheUserDataFolderWhenTheProgramFolderIsReadOnly()
{
#ifdef Q_OS_WIN
    QSKIP("A folder the program cannot write is made on Unix only");
#endif
    // Root may write into any folder whatever its permissions, so where it can the test
    // puts the copy of the program on a file system mounted read-only.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(folder));
    TestVolume volume(folder, 64);
    const QString executable = folder + QStringLiteral("/tarnwick");
    QVERIFY(QFile::copy(QStringLiteral(TARNWICK_EXECUTABLE), executable));
    if (volume.isMounted())
        QVERIFY(volume.makeReadOnly());
    else
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    if (QFileInfo(folder).isWritable())
        QSKIP("A folder the program cannot write cannot be made here (root needs a read-only mount)");

    const QString journal = home.filePath(QStringLiteral("data/tarnwick/tarnwick/Log/journal.log"));
    QStringList lines;
    runUntilStarted(executable, journal, &lines);
    checkFirstLines(lines);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Log")));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
            || volume.isMounted());
}

void TestStartup::installsLikeADesktopProgram()
{
    QTemporaryDir prefix;
    QProcess install;
    install.start(QStringLiteral(TARNWICK_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(TARNWICK_BUILD_DIR),
                   QStringLiteral("--prefix"), prefix.path()});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

    // The desktop entry names a program and an icon that are where the desktop looks.
    QFile entry(prefix.filePath(QStringLiteral("share/applications/org.tarnwick.Tarnwick.desktop")));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
    const QString exec = lines.filter(QRegularExpression(QStringLiteral("^Exec="))).value(0).mid(5);
    const QString icon = lines.filter(QRegularExpression(QStringLiteral("^Icon="))).value(0).mid(5);
    QCOMPARE(exec, QStringLiteral("tarnwick"));
    QVERIFY(QFileInfo(prefix.filePath(QStringLiteral("bin/") + exec)).isExecutable());
    QVERIFY(QFileInfo::exists(
        prefix.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(icon))));

    QStringList journal;
    runUntilStarted(prefix.filePath(QStringLiteral("bin/tarnwick")),
                    prefix.filePath(QStringLiteral("bin/Log/journal.log")), &journal);
    checkFirstLines(journal);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
