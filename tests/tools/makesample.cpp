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
    const SampleLibrary sample(QDir(app.arguments().at(1)).absolutePath());
    if (!sample.create()) {
        std::cerr << "The sample could not be written into " << qPrintable(app.arguments().at(1)) << "\n";
        return 1;
    }
    std::cout << "Sqlite DbFile:               " << qPrintable(sample.readerDatabasePath()) << "\n"
              << "Src Lib directory:           " << qPrintable(sample.libraryPath()) << "\n"
              << "Dest Lib directory(on Kobo): " << qPrintable(sample.destinationPath()) << "\n";
    return 0;
}
