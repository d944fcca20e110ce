/*
 * Shows a transfer plan before anything is written and leaves the decision to the dialog's result.
 * A form gives the plan's counts, a label collects the notes that apply (books kept in the
 * reader's version, missing space, nothing to write), and a tree lists the books and names behind
 * those counts. The tree has one section per kind of detail and leaves out any section that has no
 * lines. The Transfer button stays disabled while the books do not fit; Cancel is always there.
 * Each figure and the detail tree carry object names, so other code can find them by name.
 */
#include "preview/transferplandialog.h"

#include "book/book.h"
#include "device/transferplan.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString dataSize(qint64 bytes)
{
    // The default locale chooses the separators and units, so sizes read as the rest of the user's
    // desktop does.
    return QLocale().formattedDataSize(bytes);
}

// Goes through the plan's items in order and keeps only those with the given action. With a
// reason, a line reads like "Author/book.epub: " followed by the item's reason; without one, the
// relative path stands alone.
QStringList pathsOf(const TransferPlan &plan, TransferPlan::Action action, bool withReason)
{
    QStringList lines;
    for (const TransferPlan::Item &item : plan.items) {
        if (item.action == action)
            lines.append(withReason ? item.book->RelativePath() + QStringLiteral(": ") + item.reason
                                    : item.book->RelativePath());
    }
    return lines;
}

// The shelf of books without an author has an empty name; the list says what it is.
QStringList shelfNames(QStringList authors)
{
    // The list arrives by value, so renaming the empty entry here leaves the plan's own list as it
    // was.
    for (QString &author : authors) {
        if (author.isEmpty())
            author = TransferPlanDialog::tr("(books without an author)");
    }
    return authors;
}

} // namespace

TransferPlanDialog::TransferPlanDialog(const TransferPlan &plan, QWidget *parent)
    : QDialog(parent)
    , details(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("transferPlan"));
    setWindowTitle(tr("Transfer plan"));
    auto *form = new QFormLayout;
    // A negative bytesFree stands for a size that could not be learned; it is shown as a word and
    // not formatted as a negative size.
    const QString free = plan.bytesFree < 0 ? tr("unknown") : dataSize(plan.bytesFree);
    // The object names given to the figures let each value be found by name without depending on
    // the form's row order.
    addFigure(form, "copyCount", tr("Books to copy:"),
              tr("%1 (%2; free on the reader: %3)")
                  .arg(plan.count(TransferPlan::Copy))
                  .arg(dataSize(plan.bytesToCopy), free));
    addFigure(form, "presentCount", tr("Already on the reader:"),
              QString::number(plan.count(TransferPlan::Present)));
    addFigure(form, "keptCount", tr("On the reader in another version:"),
              QString::number(plan.count(TransferPlan::Kept)));
    addFigure(form, "refusedCount", tr("Cannot be transferred:"),
              QString::number(plan.count(TransferPlan::Refused)));
    addFigure(form, "renameCount", tr("Names changed for the reader:"), QString::number(plan.renames.size()));
    addFigure(form, "shelfCount", tr("New shelves:"), QString::number(plan.newShelves.size()));
    addFigure(form, "addedCount", tr("Books added to existing shelves:"),
              QString::number(plan.booksOnExistingShelves));
    addFigure(form, "noAuthorCount", tr("Books without an author:"),
              QString::number(plan.booksWithoutAuthor));

    QStringList notes;
    // Each note applies on its own; more than one can show, separated by a blank line.
    if (plan.count(TransferPlan::Kept) > 0)
        notes.append(
            tr("Books on the reader that differ from the library keep the reader's version. Replacing "
               "a book makes the reader treat it as a new book: its reading position and its shelves "
               "are lost."));
    // shortfall() is also what disables Transfer below, so this note explains why the button
    // cannot be pressed.
    if (plan.shortfall() > 0)
        notes.append(tr("The books do not fit on the reader: %1 more space is needed.")
                         .arg(dataSize(plan.shortfall())));
    if (plan.nothingToWrite())
        notes.append(
            tr("Nothing to write: every book that can be transferred is on the reader and on its shelf "
               "already."));
    auto *note = new QLabel(notes.join(QStringLiteral("\n\n")), this);
    note->setObjectName(QStringLiteral("planNote"));
    note->setWordWrap(true);
    // With no notes the label is hidden, so an empty text leaves no gap between the form and the
    // details.
    note->setVisible(!notes.isEmpty());

    addDetails(plan);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *transfer = buttons->addButton(tr("Transfer"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    // Enter starts the transfer when the button is enabled; while it is disabled, Enter does not
    // start it.
    transfer->setDefault(true);
    transfer->setEnabled(plan.shortfall() == 0);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    // The stretch factor of 1 gives the detail tree all extra height when the dialog grows.
    layout->addWidget(details, 1);
    layout->addWidget(buttons);
    resize(640, 480);
}

void TransferPlanDialog::addFigure(QFormLayout *form, const char *name, const QString &label,
                                   const QString &value)
{
    // The label is created with the dialog as parent, so it is destroyed with the dialog.
    auto *figure = new QLabel(value, this);
    figure->setObjectName(QLatin1String(name));
    form->addRow(label, figure);
}

void TransferPlanDialog::addDetails(const TransferPlan &plan)
{
    details->setObjectName(QStringLiteral("planDetails"));
    // The tree has a single column and no header; stretching the last section lets long paths use
    // the full width.
    details->setHeaderHidden(true);
    details->header()->setStretchLastSection(true);
    addSection(tr("Cannot be transferred"), pathsOf(plan, TransferPlan::Refused, true));
    addSection(tr("On the reader in another version (the reader's is kept)"),
               pathsOf(plan, TransferPlan::Kept, false));
    QStringList renames;
    for (const TransferPlan::Rename &rename : plan.renames)
        renames.append(rename.from + QStringLiteral(" \u2192 ") + rename.to);
    addSection(tr("Names changed for the reader's file system"), renames);
    addSection(tr("New shelves"), shelfNames(plan.newShelves));
    addSection(tr("Shelves deleted on the reader, shown again"), shelfNames(plan.revivedShelves));
    // Every section starts open, so the lines are visible without clicking.
    details->expandAll();
}

void TransferPlanDialog::addSection(const QString &title, const QStringList &lines)
{
    // A kind of detail with no lines gets no section at all, not an empty heading.
    if (lines.isEmpty())
        return;
    // The title carries the count of its lines, e.g. three new shelves give "New shelves (3)".
    auto *section = new QTreeWidgetItem(details, {QStringLiteral("%1 (%2)").arg(title).arg(lines.size())});
    for (const QString &line : lines)
        new QTreeWidgetItem(section, {line});
}
