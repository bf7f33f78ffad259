/*
 * Answers the Console questions with POSIX terminal calls and, for thread ids and read counts,
 * Linux's own system call and /proc.
 */
#include "Console.h"

#include <QByteArrayList>
#include <QFile>
#include <QString>

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace Console {

namespace {

int descriptorOf(Stream stream)
{
    return stream == Stream::In ? STDIN_FILENO : stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool isTerminal(Stream stream)
{
    return ::isatty(descriptorOf(stream)) == 1;
}

int terminalColumns()
{
    // Zero columns count as unknown too: a terminal may report no size although the call succeeds.
    winsize size{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

bool setTerminalEcho(bool on)
{
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0)
        return false;
    if (on)
        mode.c_lflag |= tcflag_t(ECHO);
    else
        mode.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the switch do
    // not end up in the next answer.
    return ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) == 0;
}

long currentThreadId()
{
    // The kernel's id, since /proc names its task folders by it; a pthread_t would not fit there.
    return long(::syscall(SYS_gettid));
}

qint64 threadBytesRead(long threadId)
{
    // "rchar" of /proc/self/task/<id>/io.
    QFile io(QStringLiteral("/proc/self/task/%1/io").arg(threadId));
    if (threadId <= 0 || !io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            bool ok = false;
            // "rchar: 1234" loses its first 6 characters and the blank, leaving 1234.
            const qint64 value = line.mid(6).trimmed().toLongLong(&ok);
            return ok ? value : -1;
        }
    }
    return -1;
}

} // namespace Console
