#ifndef TREETEXT_H
#define TREETEXT_H

#include <QModelIndex>
#include <QStringList>

class QAbstractItemModel;

// Reads a tree model by the texts of its first column, as a user reads the tree.
class TreeText
{
public:
    // The first row below parent whose first column shows the text; invalid if none does.
    static QModelIndex find(const QAbstractItemModel *model, const QString &text,
                            const QModelIndex &parent = QModelIndex());
    // The first-column texts of the rows below parent, in the model's order.
    static QStringList texts(const QAbstractItemModel *model, const QModelIndex &parent = QModelIndex());
};

#endif
