#ifndef LIBRARYBENCH_H
#define LIBRARYBENCH_H

#include "sample.h"

#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class QModelIndex;
class ResultsTable;
class TreeModel;

// Measures the program's operations on one generated library, each against the standard
// tools doing the same work in the same run, and adds the rows to the table.
class LibraryBench
{
public:
    struct Settings
    {
        QString python;
        // Scratch space outside the repository, on the libraries' file system.
        QString work;
        QString self;
        int runs = 5;
    };

    LibraryBench(const Settings &settings, const QString &root, ResultsTable *table);
    void run();
    // The books found in the library.
    int books() const;

private:
    void progress(const QString &step) const;
    void measureFind();
    void measureWarmPreview();
    void measureRebuild();
    void measureRename();
    void measureColdPreview();
    void measurePeak();
    void measureEventGap();
    void measureTransfer();
    void writeShelfTransaction(const QString &path, const QString &destination) const;
    Sample buildPreview(TreeModel *model, QStringList *fails) const;
    QString pythonReader() const;
    QStringList booksOfAuthor(const TreeModel &model, const QString &author) const;
    void copyRenamedBooks(const QString &folder, bool flat) const;
    void backUp(const QString &book) const;
    void restoreEditedBook() const;

    Settings settings;
    QString root;
    QString scratch;
    QString listFile;
    ResultsTable *table;
    QStringList found;
    QStringList renamedBooks;
    // Every book of the tree, in the order of the transfer, with its author.
    QList<QPair<QString, QString>> authorBooks;
    int library = 0;
};

#endif
