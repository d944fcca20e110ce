#ifndef CENTRALDIRECTORY_H
#define CENTRALDIRECTORY_H

#include <QStringList>

class QFile;

// The entry names a ZIP archive's central directory lists, read from the end of the file
// without touching the entries themselves, so that a reader can tell in advance where the
// entries it needs lie.
class CentralDirectory
{
public:
    // The names in the order of the entries' data in the file, which is the order in which
    // libarchive walks them; empty for an archive this reader does not understand plainly
    // (ZIP64, several disks, data before the archive, a name that is not UTF-8, anything
    // damaged). The file's position is left anywhere.
    static QStringList entryNames(QFile *file);
};

#endif
