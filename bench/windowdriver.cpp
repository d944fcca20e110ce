/*
 * Drives a Tarnwick window through its widgets, found by object name, the way a user would, so a
 * benchmark can run a search and read its result.
 */
#include "windowdriver.h"

#include "app/tarnwick.h"
#include "modaldriver.h"

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>

namespace {

QPushButton *button(QWidget *window, const char *name)
{
    return window->findChild<QPushButton *>(QLatin1String(name));
}

} // namespace

WindowDriver::WindowDriver(const QString &root)
    : window(std::make_unique<Tarnwick>())
{
    window->show();
    QCoreApplication::processEvents();
    ModalDriver::choosePathWith(button(window.get(), "srcBrowseButton"), root);
}

// Defaulted here, where Tarnwick is a complete type, because std::unique_ptr needs one to delete
// it.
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
    // Column 0 of each row holds the book's path.
    for (int row = 0; row < table->rowCount(); ++row)
        books.append(table->item(row, 0)->text());
    return books;
}
