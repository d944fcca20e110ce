#ifndef WINDOWDRIVER_H
#define WINDOWDRIVER_H

#include <QStringList>

#include <memory>

class Tarnwick;

// The main window driven as a user drives it: the source folder chosen in its folder
// dialog, then "&Find" clicked.
class WindowDriver
{
public:
    // Opens the window and chooses root as the source folder.
    explicit WindowDriver(const QString &root);
    ~WindowDriver();

    // Clicks "&Find"; returns once the table is filled and its events are handled.
    void find();
    // The table's "Filename" column: the found books, relative to the source folder.
    QStringList foundBooks() const;

private:
    std::unique_ptr<Tarnwick> window;
};

#endif
