#pragma once

#include <QString>

// Every call into the operating system that a port would have to change, each in one place.
// The comment on each says what a Windows build would use instead; none has been built.
namespace Platform {

// Waits until the file's bytes and size are on the disk.
// Windows: FlushFileBuffers on a handle opened for writing.
bool flushFile(const QString &path);
// The same, without waiting for metadata that reading the file back does not need.
// Windows: FlushFileBuffers (it has no lighter form).
bool flushFileData(const QString &path);
// Waits until the folder's entries (new names, renames) are on the disk.
// Windows: not needed for NTFS renames made with MOVEFILE_WRITE_THROUGH; otherwise
// FlushFileBuffers on the folder opened with FILE_FLAG_BACKUP_SEMANTICS.
bool flushFolder(const QString &path);
// Starts writing the file's bytes out without waiting, so the disk works while the caller goes
// on. Windows: nothing (the cache manager writes behind on its own).
void startWriteback(const QString &path);

// Puts the file at from in place of to in one step: a reader sees the old file or the new one,
// never neither. why, when given, receives the system's reason on failure.
// Windows: MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
bool replaceFile(const QString &from, const QString &to, QString *why = nullptr);

// Ends the process at once: no destructor, no flush, no event handler runs.
// Windows: TerminateProcess(GetCurrentProcess(), 0).
[[noreturn]] void endProcessNow();

// Starts a program in its own folder without waiting for it and without keeping a handle.
// Windows: CreateProcessW with STARTUPINFO.wShowWindow = SW_SHOWMINIMIZED, both handles closed.
bool startDetached(const QString &program);

} // namespace Platform
