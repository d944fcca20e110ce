#ifndef FILESWAP_H
#define FILESWAP_H

class QString;

// Puts a finished file in the place of another, so that at every moment one of the two
// whole files holds the name.
class FileSwap
{
public:
    // Writes the file's data through to the disk, so that a crash right after the swap
    // cannot leave an empty file under the name.
    static bool flush(const QString &path);
    // Renames source over target in one step (target keeps its permissions); on failure
    // target is as it was.
    static bool replace(const QString &source, const QString &target);
};

#endif
