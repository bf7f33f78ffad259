/*
 * Answers the same questions with the Windows console calls, each working on a standard handle
 * looked up anew.
 */
#include "Console.h"

#include <windows.h>

namespace Console {

namespace {

HANDLE handleOf(Stream stream)
{
    return GetStdHandle(stream == Stream::In    ? STD_INPUT_HANDLE
                        : stream == Stream::Out ? STD_OUTPUT_HANDLE
                                                : STD_ERROR_HANDLE);
}

} // namespace

bool isTerminal(Stream stream)
{
    DWORD mode = 0;
    // The call fails for a handle that is no console, such as a file or pipe, and that failure is
    // the answer.
    return GetConsoleMode(handleOf(stream), &mode) != 0;
}

int terminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handleOf(Stream::Out), &info))
        return 80;
    // Both edges belong to the window: 0 to 119 is 120 columns. The buffer itself may be wider.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

bool setTerminalEcho(bool on)
{
    const HANDLE input = handleOf(Stream::In);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode))
        return false;
    // Only the echo bit changes; line input and the other modes stay as they were read.
    mode = on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~DWORD(ENABLE_ECHO_INPUT));
    return SetConsoleMode(input, mode) != 0;
}

long currentThreadId()
{
    return long(GetCurrentThreadId());
}

qint64 threadBytesRead(long)
{
    return -1;
}

} // namespace Console
