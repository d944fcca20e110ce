#ifndef TESTVOLUME_H
#define TESTVOLUME_H

#include <QString>

// A small file system (tmpfs) mounted at a folder for one test: a volume the program
// finds among the mounted ones, or one that can be made read-only. It lives in a mount
// namespace of the test process, so no other program sees it and it goes with the
// process. Needs Linux and root; isMounted() tells whether the mount worked.
class TestVolume
{
public:
    TestVolume(const QString &folder, int megabytes);
    ~TestVolume();

    bool isMounted() const { return mounted; }
    bool makeReadOnly();
    bool unmount();

    TestVolume(const TestVolume &) = delete;
    TestVolume &operator=(const TestVolume &) = delete;

private:
    QString folder;
    bool mounted = false;
};

#endif
