#ifndef TRANSFERPLANDIALOG_H
#define TRANSFERPLANDIALOG_H

#include <QDialog>

class QFormLayout;
class QTreeWidget;
struct TransferPlan;

// Shows the plan of a transfer before anything is written; the user starts the transfer
// with "Transfer" or leaves everything as it is with "Cancel".
class TransferPlanDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TransferPlanDialog(const TransferPlan &plan, QWidget *parent = nullptr);

private:
    void addFigure(QFormLayout *form, const char *name, const QString &label, const QString &value);
    void addDetails(const TransferPlan &plan);
    void addSection(const QString &title, const QStringList &lines);

    QTreeWidget *details;
};

#endif
