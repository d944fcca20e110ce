/*
 * A tree node holding its column values and its children; deleting it deletes the children below
 * it.
 */
#include "library/treeitem.h"

TreeItem::TreeItem(const QList<QVariant> &columns, TreeItem *parent)
    : columns(columns)
    , parent(parent)
{
}

TreeItem::~TreeItem()
{
    qDeleteAll(children);
}

void TreeItem::AppendChild(TreeItem *item)
{
    children.append(item);
}

TreeItem *TreeItem::Child(int row) const
{
    return children.value(row, nullptr);
}

int TreeItem::ChildCount() const
{
    return children.size();
}

int TreeItem::ColumnCount() const
{
    return columns.size();
}

QVariant TreeItem::Data(int column) const
{
    return columns.value(column);
}

TreeItem *TreeItem::Parent() const
{
    return parent;
}

int TreeItem::Row() const
{
    if (!parent)
        return 0;
    // A linear search; it gives -1 when the parent never had this item appended.
    return parent->children.indexOf(const_cast<TreeItem *>(this));
}
