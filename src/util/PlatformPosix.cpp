/*
 * Carries out the program's file, locking and process calls on Linux, mostly as thin wrappers that
 * turn a failed system call into false, -1 or an empty optional. The calls for the program's own
 * files build on one another: openOwnFile wraps openOwnDescriptor, which has clearOwnPlace free
 * the name where a file may be created. holdExclusively uses clearOwnPlace too, and the descriptor
 * it returns must stay open until releaseHold. Nothing is kept between calls except the thread's
 * locale, which a Utf8Names changes for as long as it lives.
 */
#include "util/Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <clocale>
#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// A read-only descriptor is enough, since Linux flushes the file's changed pages whichever
// descriptor wrote them. False means that path could not be opened or that the sync reported an
// error.
bool syncPath(const QString &path, int openFlags, bool dataOnly)
{
    const int fd = ::open(QFile::encodeName(path).constData(), openFlags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

namespace Platform {

bool flushFile(const QString &path)
{
    return syncPath(path, O_RDONLY, false);
}

bool flushFileData(const QString &path)
{
    return syncPath(path, O_RDONLY, true);
}

bool flushFolder(const QString &path)
{
    // O_DIRECTORY makes the open fail when path is no folder. A rename changes the folder, so
    // flushing the renamed file alone does not make its new name durable.
    return syncPath(path, O_RDONLY | O_DIRECTORY, false);
}

void startWriteback(const QString &path)
{
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a hint: failures go unreported, and flushFile is still needed before the bytes can be
    // relied on. Offset 0 with length 0 means from the start to the end of the file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
#else
    Q_UNUSED(path);
#endif
}

bool replaceFile(const QString &from, const QString &to, QString *why, bool *)
{
    // Works only within one file system; across two, rename fails with EXDEV and both files stay
    // as they were.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

void sweepAside(const QString &)
{
}

bool removeFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

std::optional<int> fileMode(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Drops the file type and keeps the permissions with setuid, setgid and sticky: 0100755
    // becomes 0755.
    return int(info.st_mode & 07777);
}

bool isReplaceable(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    // With nothing at the path there is nothing to replace, so a missing file counts as
    // replaceable; any other failure to look does not.
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT;
    if (S_ISREG(info.st_mode)) {
        // The flags can only be asked of an open descriptor. A file that cannot be opened, or a
        // file system without these flags, leaves pinned false, and the folder's sticky bit
        // decides.
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        int flags = 0;
        const bool pinned = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                            (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
        if (fd >= 0)
            ::close(fd);
        if (pinned)
            return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat parent;
    const uid_t self = ::geteuid();
    // In a sticky folder such as /tmp, only root, the file's owner or the folder's owner may
    // rename over a name. A folder that cannot be examined does not refuse.
    return self == 0 || ::stat(folder.constData(), &parent) != 0 ||
           (parent.st_mode & S_ISVTX) == 0 || info.st_uid == self || parent.st_uid == self;
}

bool moveToNewName(const QString &from, const QString &to, QString *why)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // The kernel checks for the target and renames in one step, so a file appearing at the last
    // moment is not overwritten. An existing target gives EEXIST, which skips the fallback below
    // and goes straight to the reason.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    // File systems without the flag still refuse a second name that exists.
    if ((errno == EINVAL || errno == ENOSYS) &&
        ::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData()); // a leftover second name is harmless; the new one is there
        return true;
    }
    // After a failed fallback this is link's error, otherwise renameat2's.
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

void endProcessNow()
{
    std::_Exit(0);
}

bool clearOwnPlace(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode))
        return false;
    // ENOENT counts as success because the place is free either way, even if something else
    // removed the name after the look.
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

int openOwnDescriptor(const QString &path, OwnFileAccess access)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail on a link in the last part of the path; links in the folders
    // above it are still followed.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    switch (access) {
    case OwnFileAccess::Read:
        flags |= O_RDONLY;
        break;
    case OwnFileAccess::Append:
        flags |= O_WRONLY | O_APPEND;
        break;
    case OwnFileAccess::AppendOrCreate: {
        struct stat info;
        // A plain file is kept, since its bytes are to be continued; only something else at the
        // name is cleared.
        if (::lstat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode) && !clearOwnPlace(path))
            return -1;
        flags |= O_WRONLY | O_APPEND | O_CREAT;
        break;
    }
    case OwnFileAccess::ReadWrite:
        flags |= O_RDWR;
        break;
    case OwnFileAccess::Replace:
        if (!clearOwnPlace(path))
            return -1;
        // O_EXCL makes the open fail if anything takes the name after clearOwnPlace freed it, so
        // the file is sure to be new and empty.
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    }
    // The 0644 matters only when O_CREAT makes the file, and the process's umask can narrow it.
    const int fd = ::open(name.constData(), flags, 0644);
    if (fd < 0)
        return -1;
    struct stat info;
    // A file that also has a name elsewhere is not the program's own: writing through this name
    // would change the other file, reading it could send the other file's bytes to the server.
    const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    if (!plain) {
        ::close(fd);
        return -1;
    }
    // Non-blocking only so that opening a planted pipe cannot hang; files never block anyway.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool openOwnFile(QFile &file, const QString &path, OwnFileAccess access)
{
    const int fd = openOwnDescriptor(path, access);
    if (fd < 0)
        return false;
    // The mode must agree with the flags openOwnDescriptor used for the same access, as Qt cannot
    // widen what the descriptor allows.
    const QIODevice::OpenMode mode =
        access == OwnFileAccess::Read        ? QIODevice::ReadOnly
        : access == OwnFileAccess::ReadWrite ? QIODevice::ReadWrite
        : access == OwnFileAccess::Append || access == OwnFileAccess::AppendOrCreate
            ? QIODevice::WriteOnly | QIODevice::Append
            : QIODevice::WriteOnly;
    file.setFileName(path);
    // AutoCloseHandle passes the descriptor to file, which closes it from then on. When open
    // fails, it still belongs to this method and is closed below.
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

bool ensureOwnFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        // Only a link is removed to make room; a plain file at the place makes the call fail and
        // is left alone.
        if (!S_ISLNK(info.st_mode) || ::unlink(name.constData()) != 0)
            return false;
    }
    // EEXIST is accepted so that a folder made by another process between the look and mkdir is no
    // failure. Parent folders are not created.
    return ::mkdir(name.constData(), 0755) == 0 || errno == EEXIST;
}

int holdExclusively(const QString &path, bool *heldElsewhere)
{
    *heldElsewhere = false;
    const QByteArray name = QFile::encodeName(path);
    // The file is never written nor read: held through a hard link planted here, it changes
    // nothing of the file it shares, and every updater holds that same file. A symbolic link, an
    // empty folder or anything else that is no file goes; a file that takes the name's place
    // meanwhile is held again, so that two updaters never hold two different files.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat standing;
        // rmdir removes only an empty folder. One with contents ends the call with heldElsewhere
        // still false, which is how InstanceLock comes to check for an occupied place.
        if (::lstat(name.constData(), &standing) == 0 && !S_ISREG(standing.st_mode) &&
            !(S_ISDIR(standing.st_mode) ? ::rmdir(name.constData()) == 0 : clearOwnPlace(path)))
            return -1;
        const int fd = ::open(name.constData(),
                              O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                              0644);
        if (fd < 0) {
            if (errno == ELOOP || errno == EISDIR)
                continue; // something took the place between the look and the open
            return -1;
        }
        struct stat held;
        // Asked of the descriptor, not the name, so the answer is about the very file that would
        // be locked.
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            continue;
        }
        // LOCK_NB returns at once instead of waiting for the other holder. EWOULDBLOCK alone means
        // that someone has the lock; other errors leave heldElsewhere false.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            *heldElsewhere = errno == EWOULDBLOCK;
            ::close(fd);
            return -1;
        }
        struct stat now;
        // The lock belongs to the opened file, not to its name. If the name was removed and made
        // anew after the open, this process would lock the old file while a later one locks the
        // new. Device and inode must therefore match; otherwise the lock is dropped by closing and
        // the next attempt starts over.
        if (::lstat(name.constData(), &now) == 0 && now.st_dev == held.st_dev &&
            now.st_ino == held.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

void releaseHold(int handle)
{
    // Closing drops the lock, and -1 from a failed hold is ignored. The file stays on the disk:
    // removing it could leave two processes locking different files under one name.
    if (handle >= 0)
        ::close(handle);
}

qint64 freeSpace(const QString &path)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // f_bavail leaves out the blocks reserved for root, and f_frsize is its unit: 1000 blocks of
    // 4096 bytes give 4,096,000.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

namespace {

EntryKind kindOf(int dirfd, const char *name, unsigned char type)
{
    if (type == DT_UNKNOWN) {
        // Some file systems leave the type out of the listing; only then is a stat needed.
        struct stat info;
        // Looked up relative to the open folder, so the listing's bare name is enough. An entry
        // that vanished meanwhile is reported as Other.
        if (::fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::Other;
        type = S_ISDIR(info.st_mode)   ? DT_DIR
               : S_ISREG(info.st_mode) ? DT_REG
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
    }
    switch (type) {
    case DT_DIR:
        return EntryKind::Folder;
    case DT_REG:
        return EntryKind::File;
    case DT_LNK:
        return EntryKind::Link;
    default:
        return EntryKind::Other;
    }
}

} // namespace

std::optional<QList<FolderEntry>> listFolder(const QString &path)
{
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    // Keeps a folder that cannot be listed apart from an empty one, which gives an empty list.
    if (!dir)
        return std::nullopt;
    QList<FolderEntry> entries;
    while (const dirent *item = ::readdir(dir)) {
        const QByteArray raw(item->d_name);
        if (raw == "." || raw == "..")
            continue;
        // The name is copied at once because the next readdir may overwrite item.
        entries.append({QFile::decodeName(raw), kindOf(::dirfd(dir), item->d_name, item->d_type)});
    }
    ::closedir(dir);
    return entries;
}

ProgramStart startDetached(const QString &program)
{
    QProcess process;
    process.setProgram(program);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    if (process.startDetached())
        return {};
    ProgramStart result;
    result.why = process.errorString();
    // QProcess keeps execve's errno to itself: the file tells what it was.
    const QByteArray path = QFile::encodeName(program);
    struct stat status;
    // PATH_MAX includes the closing null byte, so a path of exactly that many bytes is already too
    // long.
    if (path.size() >= PATH_MAX) {
        result.problem = StartProblem::PathTooLong;
    } else if (::stat(path.constData(), &status) != 0) {
        // ENAMETOOLONG can still occur here when a single name in a shorter path exceeds the file
        // system's limit. ENOTDIR means that a file stands where the path needs a folder.
        result.problem = errno == ENAMETOOLONG                  ? StartProblem::PathTooLong
                         : (errno == ENOENT || errno == ENOTDIR) ? StartProblem::Missing
                                                                 : StartProblem::Refused;
    } else if (!S_ISREG(status.st_mode) || ::access(path.constData(), X_OK) != 0) {
        result.problem = StartProblem::NotAProgram;
    } else {
        // The file exists and may be run, so the cause lies elsewhere; why carries Qt's own text.
        result.problem = StartProblem::Refused;
    }
    return result;
}

QString systemPath(const QString &path)
{
    return path;
}

bool isReachable(const QString &path)
{
    // Counts encoded bytes, not characters: in UTF-8 an "é" takes two.
    return QFile::encodeName(path).size() < PATH_MAX;
}

void avoidThreadExitFaults()
{
    // glibc runs thread_local destructors while their objects still stand.
}

Utf8Names::Utf8Names()
{
    // Systems differ in which of these locales they have, so the first that can be made is used.
    // With none, m_utf8 stays null and the thread keeps its locale.
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (const locale_t made = ::newlocale(LC_CTYPE_MASK, name, locale_t(0))) {
            m_utf8 = made;
            // uselocale affects only the calling thread, so the object must be destroyed on the
            // thread that made it, and nested ones in reverse order.
            m_previous = ::uselocale(made);
            return;
        }
    }
}

Utf8Names::~Utf8Names()
{
    // The earlier locale must be back in place before the made one is freed, since a locale still
    // in use may not be freed.
    if (!m_utf8)
        return;
    ::uselocale(static_cast<locale_t>(m_previous));
    ::freelocale(static_cast<locale_t>(m_utf8));
}

} // namespace Platform
