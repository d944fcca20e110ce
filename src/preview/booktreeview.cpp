#include "preview/booktreeview.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>

BookTreeView::BookTreeView(QWidget *parent)
    : QTreeView(parent)
{
}

void BookTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    if (event->reason() != QContextMenuEvent::Mouse) {
        openAtCurrentRow();
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) {
        selectionModel()->clear();
    } else if (!selectionModel()->isSelected(index)) {
        selectionModel()->setCurrentIndex(index,
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        // A right-click on a selected row keeps the selection, to act on all of it.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    openMenu(event->globalPos());
}

// The platform turns the Menu key into a context menu event; Shift+F10, the other key
// for the menu, it leaves to the program.
void BookTreeView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        event->accept();
        openAtCurrentRow();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void BookTreeView::openAtCurrentRow()
{
    const QModelIndex current = currentIndex();
    const QRect cell = current.isValid() ? visualRect(current) : QRect();
    const QPoint at = cell.isValid() ? cell.center() : viewport()->rect().center();
    openMenu(viewport()->mapToGlobal(at));
}

void BookTreeView::openMenu(const QPoint &globalPos)
{
    const bool chosen = currentIndex().isValid();
    const QList<QAction *> entries = actions();
    for (QAction *action : entries)
        action->setEnabled(chosen);
    QMenu::exec(entries, globalPos, nullptr, this);
    for (QAction *action : entries)
        action->setEnabled(true);
}
