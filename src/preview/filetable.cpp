/*
 * Builds and fills the read-only two-column file table. create sets up an empty table that selects
 * whole rows, stretches the name column and has no grid or row numbers. setRow then puts a
 * non-editable name item and a right-aligned, non-editable size item into a row.
 */
#include "preview/filetable.h"

#include <QHeaderView>
#include <QString>
#include <QTableWidget>

QTableWidget *FileTable::create(QWidget *parent)
{
    auto *table = new QTableWidget(0, 2, parent);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setHorizontalHeaderLabels({QStringLiteral("Filename"), QStringLiteral("Size")});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    return table;
}

void FileTable::setRow(QTableWidget *table, int row, const QString &path, qint64 size)
{
    auto *nameItem = new QTableWidgetItem(path);
    nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
    auto *sizeItem = new QTableWidgetItem(sizeText(size));
    sizeItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeItem->setFlags(sizeItem->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, 0, nameItem);
    table->setItem(row, 1, sizeItem);
}

QString FileTable::sizeText(qint64 size)
{
    // Adding 1023 before the integer division rounds up: 1 byte gives 1024 / 1024 = 1 KB, and 1025
    // bytes give 2048 / 1024 = 2 KB.
    return QStringLiteral("%1 KB").arg((size + 1023) / 1024);
}
