#ifndef BOOKTREEVIEW_H
#define BOOKTREEVIEW_H

#include <QTreeView>

// The library tree. Its context menu offers the view's actions for the row the user
// means: the row under the pointer on a right-click, the current row when the menu is
// asked for from the keyboard (the Menu key or Shift+F10), and none over an empty area.
class BookTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit BookTreeView(QWidget *parent = nullptr);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void openAtCurrentRow();
    void openMenu(const QPoint &globalPos);
};

#endif
