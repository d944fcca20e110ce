#ifndef FILETABLE_H
#define FILETABLE_H

#include <QtGlobal>

class QString;
class QTableWidget;
class QWidget;

// The read-only two-column table of book files, "Filename" and "Size", shown by the
// main window for the books found and by the preview for the books that failed.
class FileTable
{
public:
    static QTableWidget *create(QWidget *parent);
    static void setRow(QTableWidget *table, int row, const QString &path, qint64 size);
    // Whole kibibytes, rounded up: 0 bytes is "0 KB", 1 to 1024 bytes are "1 KB".
    static QString sizeText(qint64 size);
};

#endif
