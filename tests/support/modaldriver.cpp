#include "modaldriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>

namespace {

// A modal widget nobody answers would hang the test until the test runner kills it.
// This closes one that stays open for long and says what it was, so the test fails instead.
// A progress dialog is left alone: it is work under way, such as a long transfer the
// benchmark measures, not a question left unanswered, and closing it would cancel the work.
void watchForForgottenModals()
{
    static QTimer *watchdog = nullptr;
    if (watchdog)
        return;
    watchdog = new QTimer(qApp);
    watchdog->setInterval(15000);
    QObject::connect(watchdog, &QTimer::timeout, watchdog, []() {
        static QPointer<QWidget> seen;
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal == seen && !qobject_cast<QProgressDialog *>(modal)) {
            QString text = modal->windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                text += QStringLiteral(": ") + box->text();
            qWarning("Closing a modal widget left unanswered: %s %s", modal->metaObject()->className(),
                     qPrintable(text));
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            modal->hide();
        }
        seen = QApplication::activeModalWidget();
    });
    watchdog->start();
}

// Looks every few milliseconds for the widget find() gives, and hands the first one it
// gives to action.
void actOnFirstFound(std::function<QWidget *()> find, std::function<void(QWidget *)> action)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, find, action]() {
        QWidget *widget = find();
        if (!widget)
            return;
        timer->stop();
        timer->deleteLater();
        action(widget);
    });
    timer->start();
}

} // namespace

void ModalDriver::answerNext(std::function<void(QWidget *)> action, const QMetaObject &kind)
{
    watchForForgottenModals();
    QPointer<QWidget> before = QApplication::activeModalWidget();
    const char *className = kind.className();
    actOnFirstFound(
        [before, className]() -> QWidget * {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || modal == before || !modal->isVisible() || !modal->inherits(className))
                return nullptr;
            return modal;
        },
        action);
}

// Types the whole path into the dialog's file name field, as a user may. selectFile()
// would depend on the dialog's folder listing, which another thread fills at its own pace.
void ModalDriver::choosePath(QWidget *fileDialog, const QString &path)
{
    auto *dialog = qobject_cast<QFileDialog *>(fileDialog);
    Q_ASSERT(dialog);
    auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    Q_ASSERT(nameEdit);
    nameEdit->setText(path);
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog makes its accept() protected
}

void ModalDriver::choosePathWith(QAbstractButton *browseButton, const QString &path)
{
    answerNext([path](QWidget *dialog) { choosePath(dialog, path); });
    browseButton->click();
}

void ModalDriver::acknowledgeMessage(std::function<void(QMessageBox *)> seen)
{
    answerNext(
        [seen](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            seen(box);
            clickButton(box, QStringLiteral("OK"));
        },
        QMessageBox::staticMetaObject);
}

void ModalDriver::reject(QWidget *dialog)
{
    qobject_cast<QDialog *>(dialog)->reject();
}

void ModalDriver::clickButton(QWidget *dialog, const QString &text)
{
    const QList<QAbstractButton *> buttons = dialog->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (button->text().remove(QLatin1Char('&')) == text) {
            button->click();
            return;
        }
    }
    qFatal("No button \"%s\" in the dialog", qPrintable(text));
}

void ModalDriver::cancelProgressAt(QObject *owner, const QString &labelStart)
{
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, labelStart]() {
        for (QWidget *widget : QApplication::allWidgets()) {
            auto *progress = qobject_cast<QProgressDialog *>(widget);
            if (progress && progress->labelText().startsWith(labelStart)) {
                progress->cancel();
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start(0);
}

void ModalDriver::answerMenu(std::function<void(QMenu *)> action)
{
    actOnFirstFound(
        []() -> QWidget * {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            return menu && menu->isVisible() ? menu : nullptr;
        },
        [action](QWidget *menu) { action(static_cast<QMenu *>(menu)); });
}

void ModalDriver::chooseEntry(QMenu *menu, const QString &text)
{
    const QList<QAction *> entries = menu->actions();
    for (QAction *entry : entries) {
        if (entry->text() == text && entry->isEnabled()) {
            menu->setActiveAction(entry);
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
    }
    menu->close();
}

bool ModalDriver::closeLeftovers()
{
    bool none = true;
    while (QWidget *modal = QApplication::activeModalWidget()) {
        none = false;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        modal->close();
        if (QApplication::activeModalWidget() == modal)
            modal->hide();
    }
    return none;
}
