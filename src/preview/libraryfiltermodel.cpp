/*
 * Extends the proxy in three ways: a count of books shown in an author's column-1 cell, a filter
 * that lets a book through when its direct author passes, and a sort of that column by number of
 * books rather than by text. isCountCell picks out that cell, which is column 1 of a top-level
 * row.
 */
#include "preview/libraryfiltermodel.h"

namespace {

bool isCountCell(const QModelIndex &index)
{
    return index.column() == 1 && !index.parent().isValid();
}

} // namespace

LibraryFilterModel::LibraryFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setRecursiveFilteringEnabled(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

QVariant LibraryFilterModel::data(const QModelIndex &index, int role) const
{
    // The count is shown only: the author's name, which edits and shelves use, stays as it is.
    if (role != Qt::DisplayRole || !isCountCell(index))
        return QSortFilterProxyModel::data(index, role);
    // The count comes from the source model, so it is not reduced by the filter. An author with 3
    // books shows "3 books" even while only one of them matches.
    const int books = sourceModel()->rowCount(mapToSource(index.siblingAtColumn(0)));
    return books == 1 ? tr("1 book") : tr("%1 books").arg(books);
}

bool LibraryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent))
        return true;
    return sourceParent.isValid()
        && QSortFilterProxyModel::filterAcceptsRow(sourceParent.row(), sourceParent.parent());
}

bool LibraryFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // Only a pair of count cells compares by number. Any other pair falls back to the usual text
    // comparison.
    if (isCountCell(left) && isCountCell(right))
        return sourceModel()->rowCount(left.siblingAtColumn(0))
            < sourceModel()->rowCount(right.siblingAtColumn(0));
    return QSortFilterProxyModel::lessThan(left, right);
}
