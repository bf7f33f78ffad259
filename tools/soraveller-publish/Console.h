#pragma once

#include <QtGlobal>

// What the operator's tool asks of the system about its terminal and its own reading, which the
// player never needs: kept out of util/Platform so that the player's system layer holds only
// what the player calls. Its POSIX side is in ConsolePosix.cpp, its Windows side in
// ConsoleWindows.cpp; the comment on each names the Windows call.
namespace Console {

enum class Stream { In, Out, Err };
// Windows: GetConsoleMode on the stream's handle.
bool isTerminal(Stream stream);
// The terminal's width in columns, 80 when it is not known. Windows: GetConsoleScreenBufferInfo.
int terminalColumns();
// Turns the echo of typed characters off or on. Windows: SetConsoleMode without
// ENABLE_ECHO_INPUT.
bool setTerminalEcho(bool on);
// An id of the calling thread for threadBytesRead(). Windows: GetCurrentThreadId.
long currentThreadId();
// Every byte the thread has had from read calls so far; -1 when the system does not tell.
// Windows: -1 (no per-thread account).
qint64 threadBytesRead(long threadId);

} // namespace Console
