#ifndef PROGRESSDIALOG_H
#define PROGRESSDIALOG_H

#include <QProgressDialog>

// The progress dialog of the program's long operations (search, reading, edits, transfer):
// one look for all of them, a Cancel the user can reach with the keyboard and a width
// that neither cuts the label short nor follows every long path. It stays open at its
// last step until its owner is done with it.
class ProgressDialog : public QProgressDialog
{
    Q_OBJECT

public:
    ProgressDialog(QWidget *parent, const QString &title, Qt::WindowModality modality);
};

#endif
