#include "windowdriver.h"

#include "app/tarnwick.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

namespace {

QPushButton *button(QWidget *window, const char *name)
{
    return window->findChild<QPushButton *>(QLatin1String(name));
}

// Answers the folder dialog that the click opens by typing path into its name field, as a
// user may; choosing from the listing would wait for the dialog's background listing.
void chooseFolder(QPushButton *browse, const QString &path)
{
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&timer, path]() {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer.stop();
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog makes its accept() protected
    });
    timer.start();
    browse->click();
}

} // namespace

WindowDriver::WindowDriver(const QString &root)
    : window(std::make_unique<Tarnwick>())
{
    window->show();
    QCoreApplication::processEvents();
    chooseFolder(button(window.get(), "srcBrowseButton"), root);
}

WindowDriver::~WindowDriver() = default;

void WindowDriver::find()
{
    button(window.get(), "findButton")->click();
    QCoreApplication::processEvents();
}

QStringList WindowDriver::foundBooks() const
{
    const auto *table = window->findChild<QTableWidget *>(QStringLiteral("bookTable"));
    QStringList books;
    for (int row = 0; row < table->rowCount(); ++row)
        books.append(table->item(row, 0)->text());
    return books;
}
