#ifndef TARNWICK_H
#define TARNWICK_H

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

private slots:
    void browse();
    void DestDirbrowse();
    void SqliteDbFilebrowse();
    void find();
    void openFileOfItem(int row, int column);
    void ProcessLibs();

private:
    void createBookTable();
    void chooseFolder(const QString &caption, QLineEdit *edit, QString *path, const char *logText);
    void layOut();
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
    QTableWidget *bookTable;

    QStringList foundBooks;
    QString srcDirPath;
    QString destDirPath;
    QString dbFilePath;
    bool searching = false;
};

#endif
