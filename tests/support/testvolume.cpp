/*
 * Mounts a size-limited tmpfs at a folder on Linux, inside a private mount namespace that the
 * process enters once. The mount can later be remounted read-only or detached. On other platforms
 * nothing is mounted, makeReadOnly always fails and unmount reports success.
 */
#include "testvolume.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// Mounts made after this stay within the test process and its children.
bool ownMountNamespace()
{
    // Being static, the unshare and the private remount run only once per process. Making /
    // recursively private keeps later mounts from propagating out of this namespace.
    static const bool own = geteuid() == 0 && unshare(CLONE_NEWNS) == 0
        && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}
#endif

} // namespace

TestVolume::TestVolume(const QString &folder, int megabytes)
    : folder(folder)
{
#ifdef Q_OS_LINUX
    // For example, 16 megabytes gives the option string size=16m.
    const QByteArray options = "size=" + QByteArray::number(megabytes) + "m";
    mounted = ownMountNamespace() && QDir().mkpath(folder)
        && mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
#else
    Q_UNUSED(megabytes);
#endif
}

TestVolume::~TestVolume()
{
    unmount();
}

bool TestVolume::makeReadOnly()
{
#ifdef Q_OS_LINUX
    return mounted
        && mount("none", QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr)
        == 0;
#else
    return false;
#endif
}

bool TestVolume::unmount()
{
#ifdef Q_OS_LINUX
    // MNT_DETACH detaches lazily, so files still open under the folder do not block it. If the
    // call fails, mounted stays true.
    if (mounted && umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0)
        mounted = false;
#endif
    return !mounted;
}
