#ifndef TREEITEM_H
#define TREEITEM_H

#include <QList>
#include <QVariant>

// One row of the library tree: the root (the header texts), an author or a book.
// An item owns its children.
class TreeItem
{
public:
    TreeItem(const QList<QVariant> &columns, TreeItem *parent);
    ~TreeItem();

    TreeItem(const TreeItem &) = delete;
    TreeItem &operator=(const TreeItem &) = delete;

    void AppendChild(TreeItem *item);
    TreeItem *Child(int row) const;
    int ChildCount() const;
    int ColumnCount() const;
    QVariant Data(int column) const;
    TreeItem *Parent() const;
    int Row() const;

private:
    QList<TreeItem *> children;
    QList<QVariant> columns;
    TreeItem *parent;
};

#endif
