// Writes a sample library and a pretend reader into the folder given as argument,
// then prints the three paths to choose in the main window.

#include "samplelibrary.h"

#include <QCoreApplication>
#include <QDir>

#include <iostream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::cerr << "usage: tarnwick-sample FOLDER\n";
        return 2;
    }
    const QDir folder(app.arguments().at(1));
    // Only a new or empty folder: a real library or reader must never be written into.
    if (folder.exists() && !folder.isEmpty()) {
        std::cerr << "Choose a new or empty folder for the sample, not " << qPrintable(folder.path()) << "\n";
        return 1;
    }
    const SampleLibrary sample(folder.absolutePath());
    if (!sample.create()) {
        std::cerr << "The sample could not be written into " << qPrintable(app.arguments().at(1)) << "\n";
        return 1;
    }
    std::cout << "Sqlite DbFile:               " << qPrintable(sample.readerDatabasePath()) << "\n"
              << "Src Lib directory:           " << qPrintable(sample.libraryPath()) << "\n"
              << "Dest Lib directory(on Kobo): " << qPrintable(sample.destinationPath()) << "\n";
    return 0;
}
