#ifndef MODALDRIVER_H
#define MODALDRIVER_H

#include <QWidget>

#include <functional>

class QAbstractButton;
class QMenu;
class QMessageBox;
class QString;

// Answers modal dialogs the way a user would: a short timer waits for the next
// modal widget to appear and hands it to the given action.
class ModalDriver
{
public:
    // Acts on the next modal widget of the given kind that is not the one active now.
    static void answerNext(std::function<void(QWidget *)> action,
                           const QMetaObject &kind = QWidget::staticMetaObject);

    // Common answers.
    // Chooses a file or a folder in a file dialog by its absolute path.
    static void choosePath(QWidget *fileDialog, const QString &path);
    // Clicks a browse button and chooses the path in the file dialog it opens.
    static void choosePathWith(QAbstractButton *browseButton, const QString &path);
    // Clicks OK on the next message box, after showing it to seen.
    static void acknowledgeMessage(std::function<void(QMessageBox *)> seen);
    static void reject(QWidget *dialog);
    static void clickButton(QWidget *dialog, const QString &text);

    // Presses Cancel on the progress dialog whose label starts with the given text, as soon
    // as it shows it, for as long as owner lives.
    static void cancelProgressAt(QObject *owner, const QString &labelStart);

    // Acts on the next popup menu, such as a context menu.
    static void answerMenu(std::function<void(QMenu *)> action);
    // Chooses the entry of a menu as with the keyboard; a disabled entry cannot be chosen,
    // and the menu is closed instead.
    static void chooseEntry(QMenu *menu, const QString &text);

    // Closes whatever modal widgets are still open; true if there were none.
    static bool closeLeftovers();
};

#endif
