/*
 * Reads only column 0 of the direct children of parent, comparing each row's display text exactly
 * and case-sensitively. find stops at the first match, while texts collects every row in order.
 */
#include "treetext.h"

#include <QAbstractItemModel>

QModelIndex TreeText::find(const QAbstractItemModel *model, const QString &text, const QModelIndex &parent)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString() == text)
            return index;
    }
    return QModelIndex();
}

QStringList TreeText::texts(const QAbstractItemModel *model, const QModelIndex &parent)
{
    QStringList result;
    for (int row = 0; row < model->rowCount(parent); ++row)
        result.append(model->index(row, 0, parent).data().toString());
    return result;
}
