#ifndef LIBRARYFILTERMODEL_H
#define LIBRARYFILTERMODEL_H

#include <QSortFilterProxyModel>

// The library tree as the preview shows it: filtered by a text found in an author's
// name or a book's title, sorted by a column when the user asks, and with the number of
// an author's books beside the author's name. An author row stays while one of its
// books matches; a matching author shows all its books.
class LibraryFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit LibraryFilterModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

#endif
