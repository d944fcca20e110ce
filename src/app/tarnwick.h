#ifndef TARNWICK_H
#define TARNWICK_H

#include "device/readercheck.h"

#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTableWidget;

// The main window: the three paths, the search for books and the table of found books.
class Tarnwick : public QWidget
{
    Q_OBJECT

public:
    explicit Tarnwick(QWidget *parent = nullptr);
    // Remembers the paths and the window size for the next run.
    ~Tarnwick() override;

private slots:
    void browse();
    void DestDirbrowse();
    void SqliteDbFilebrowse();
    void find();
    void openFileOfItem(int row, int column);
    void ProcessLibs();
    void detectReader();

private:
    void createBookTable();
    void followPathEdits();
    void followPathEdit(QLineEdit *edit, QString *path, const char *logText);
    void chooseFolder(const QString &caption, QLineEdit *edit, const char *logText);
    QString startFolder(const QString &folder) const;
    void layOut();
    void restoreSettings();
    void fitToScreen(const QSize &wanted);
    void detectReaderAtStart();
    const ReaderCheck::Reader *pickReader(const QList<ReaderCheck::Reader> &readers);
    void useReader(const ReaderCheck::Reader &reader, bool asked);
    bool setPath(QLineEdit *edit, const QString &path, const char *logText);
    void sourceChanged();
    void updateStatus(const QString &notice = QString());
    QStringList missingForPreview() const;
    void searchAndShow(QString path, QString extensions);
    void searchDirectory(QProgressDialog *progress, const QString &path, QStringList nameFilters);
    bool showBooks(QProgressDialog *progress);
    void clearResults();

    QLineEdit *extEdit;
    QLineEdit *srcDirEdit;
    QLineEdit *dbFileEdit;
    QLineEdit *destDirEdit;
    QLabel *extLabel;
    QLabel *srcDirLabel;
    QLabel *destDirLabel;
    QLabel *dbFileLabel;
    QLabel *statusLabel;
    QPushButton *srcBrowseButton;
    QPushButton *dbBrowseButton;
    QPushButton *destBrowseButton;
    QPushButton *findButton;
    QPushButton *previewButton;
    QPushButton *detectReaderButton;
    QTableWidget *bookTable;

    QStringList foundBooks;
    // The found books that a preview left out with "Delete from tree"; each new
    // preview of the same search leaves them out too.
    QStringList leftOutBooks;
    QString srcDirPath;
    QString destDirPath;
    QString dbFilePath;
    // The folder of the path chosen last through any "Browse..." button.
    QString lastFolder;
    // What the last search of the current source folder found; empty before it.
    QString searchResult;
    // The books of a search were dropped because the source folder changed after it.
    bool searchOutdated = false;
    bool searching = false;
};

#endif
