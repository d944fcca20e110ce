/*
 * Sets up the shared progress dialog: a busy indicator until its owner sets a range, and no
 * automatic reset or close.
 */
#include "preview/progressdialog.h"

ProgressDialog::ProgressDialog(QWidget *parent, const QString &title, Qt::WindowModality modality)
    : QProgressDialog(parent)
{
    setWindowModality(modality);
    setWindowTitle(title);
    setCancelButtonText(tr("&Cancel"));
    setRange(0, 0);
    setAutoReset(false);
    setAutoClose(false);
    setMinimumWidth(400);
    setMaximumWidth(600);
}
