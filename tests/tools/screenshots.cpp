// Renders the main window after a search, the preview dialog over the sample library,
// filtered and not, and the plan of its transfer into PNG files, for the README. Run on
// the offscreen platform.

#include "app/tarnwick.h"

#include "modaldriver.h"
#include "samplelibrary.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include <iostream>

namespace {

// Looks the button up by its object name and passes the path to ModalDriver for it.
void choose(Tarnwick *window, const char *button, const QString &path)
{
    ModalDriver::choosePathWith(window->findChild<QPushButton *>(QLatin1String(button)), path);
}

// Grabs the widget as currently rendered. If the PNG cannot be written, the path is printed to
// stderr.
bool save(QWidget *widget, const QString &path)
{
    if (widget->grab().save(path))
        return true;
    std::cerr << "Could not write " << qPrintable(path) << "\n";
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::cerr << "usage: tarnwick-screenshots FOLDER\n";
        return 2;
    }
    const QDir output(app.arguments().at(1));
    QTemporaryDir sampleFolder;
    const SampleLibrary sample(sampleFolder.path());
    // The sample lives in a temporary folder that is removed when sampleFolder goes out of scope.
    // The output folder only has to be creatable.
    if (!output.mkpath(QStringLiteral(".")) || !sample.create())
        return 1;

    Tarnwick window;
    window.resize(900, 520);
    window.show();
    choose(&window, "dbBrowseButton", sample.readerDatabasePath());
    choose(&window, "srcBrowseButton", sample.libraryPath());
    choose(&window, "destBrowseButton", sample.destinationPath());
    window.findChild<QPushButton *>(QStringLiteral("findButton"))->click();
    // Each later save is done first and then and-ed with saved. Every image is still attempted,
    // but any single failure makes the exit code 1.
    bool saved = save(&window, output.filePath(QStringLiteral("main-window.png")));

    // This handler is set up before the preview button is clicked at the end and receives the
    // preview widget.
    ModalDriver::answerNext([&](QWidget *preview) {
        auto *tree = preview->findChild<QTreeView *>(QStringLiteral("bookTree"));
        tree->expandAll();
        // Selects the first child of the fourth top-level row, so the shot shows a selected entry.
        tree->setCurrentIndex(tree->model()->index(0, 0, tree->model()->index(3, 0)));
        saved = save(preview, output.filePath(QStringLiteral("preview.png"))) && saved;
        auto *filter = preview->findChild<QLineEdit *>(QStringLiteral("filterEdit"));
        filter->setText(QStringLiteral("the"));
        saved = save(preview, output.filePath(QStringLiteral("preview-filter.png"))) && saved;
        // The filter is cleared again before the transfer button is clicked.
        filter->clear();
        // A nested handler for the dialog opened by the transfer button. It saves the plan and
        // then rejects the dialog rather than accepting it.
        ModalDriver::answerNext([&](QWidget *plan) {
            saved = save(plan, output.filePath(QStringLiteral("transfer-plan.png"))) && saved;
            ModalDriver::reject(plan);
        });
        preview->findChild<QPushButton *>(QStringLiteral("transferButton"))->click();
        preview->close();
    });
    window.findChild<QPushButton *>(QStringLiteral("previewButton"))->click();
    return saved ? 0 : 1;
}
