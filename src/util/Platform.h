#pragma once

#include <QList>
#include <QString>

#include <optional>

class QFile;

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
// Gives the file at from the name to only while no file has that name: what stands there is
// never replaced, and the call fails instead. why, when given, receives the system's reason.
// Windows: MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH), without MOVEFILE_REPLACE_EXISTING.
bool moveToNewName(const QString &from, const QString &to, QString *why = nullptr);

// Ends the process at once: no destructor, no flush, no event handler runs.
// Windows: TerminateProcess(GetCurrentProcess(), 0).
[[noreturn]] void endProcessNow();

// The program's own files (downloads and their companions, the counter and its temporary, the
// extraction's temporaries) are never reached through a link: a link planted at their place
// would make the program write, truncate or read a file outside the game folder.
enum class OwnFileAccess {
    Read,           // an existing file
    Append,         // an existing file, to go on writing at its end
    AppendOrCreate, // the same, created when missing
    ReadWrite,      // an existing file, to read and shorten
    Replace,        // created afresh, empty
};
// Opens the file at path as one of the program's own, never following a link at its place;
// returns a descriptor for QFile::open(int, ...) or -1. Where a file may be created (Replace,
// AppendOrCreate), whatever stands at the place and is not a plain file (a link above all) is
// removed first: only the link itself goes, never what it points to. A file with a second name
// elsewhere (a hard link) is refused for any access.
// Windows: CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT, refusing a reparse point it finds.
int openOwnDescriptor(const QString &path, OwnFileAccess access);
// The same, into file, which then owns the descriptor.
bool openOwnFile(QFile &file, const QString &path, OwnFileAccess access);
// Frees the place of one of the program's own files for a file about to be created there: a
// link or anything else that is not a folder is removed. False when a folder stands there.
// Windows: GetFileAttributesW, then DeleteFileW on a reparse point.
bool clearOwnPlace(const QString &path);
// Makes sure path is a real folder (not a link to one), creating it when missing; a link at
// its place is removed first. Windows: CreateDirectoryW after removing a reparse point.
bool ensureOwnFolder(const QString &path);
// Free bytes an unprivileged writer can still use on the file system that holds path, or -1.
// Windows: GetDiskFreeSpaceExW (its lpFreeBytesAvailableToCaller).
qint64 freeSpace(const QString &path);

// What stands at a name in a folder, told without following a link.
enum class EntryKind { Folder, File, Link, Other };
struct FolderEntry
{
    QString name;
    EntryKind kind = EntryKind::Other;
};
// The names in a folder ("." and ".." left out), each with its kind; nothing when the folder
// cannot be listed. Windows: FindFirstFileExW, a reparse point counted as a link.
std::optional<QList<FolderEntry>> listFolder(const QString &path);

// Starts a program in its own folder without waiting for it and without keeping a handle.
// Windows: CreateProcessW with STARTUPINFO.wShowWindow = SW_SHOWMINIMIZED, both handles closed.
bool startDetached(const QString &program, QString *why = nullptr);

} // namespace Platform
