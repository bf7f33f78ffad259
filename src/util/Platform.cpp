/*
 * Wraps POSIX calls that flush and rename files and that end or start processes. The three flush
 * calls share syncPath and differ only in their open flags and in how much metadata they wait for.
 * No descriptor outlives its call.
 */
#include "util/Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool syncPath(const QString &path, int openFlags, bool dataOnly)
{
    const int fd = ::open(QFile::encodeName(path).constData(), openFlags | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The result is taken before the close, whose own outcome is not looked at.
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
    return syncPath(path, O_RDONLY | O_DIRECTORY, false);
}

void startWriteback(const QString &path)
{
#ifdef SYNC_FILE_RANGE_WRITE
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
#else
    Q_UNUSED(path);
#endif
}

bool replaceFile(const QString &from, const QString &to, QString *why)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    // errno is still rename's here; a call put in between could overwrite it.
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

void endProcessNow()
{
    std::_Exit(0);
}

bool startDetached(const QString &program)
{
    QProcess process;
    process.setProgram(program);
    // Lets a program that looks for its files by relative path find them beside itself.
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    return process.startDetached();
}

} // namespace Platform
