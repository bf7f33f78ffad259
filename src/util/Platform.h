#pragma once

#include <QList>
#include <QString>

#include <optional>

class QFile;

// Every call into the operating system, each in one place, with its POSIX side in
// PlatformPosix.cpp and its Windows side in PlatformWindows.cpp. The comment on each names the
// Windows call. Paths are QStrings throughout; the Windows side hands them on as wide strings.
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
// Windows: MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). A source
// or target held open by another program (a virus scanner, the game) is retried for about ten
// seconds, the waits growing; a running program or loaded library, which Windows lets be renamed
// but not replaced, is first renamed aside to a unique hidden name that sweepAside() removes at a
// later start. setAside, when given, is raised when the old file was renamed aside (it then stays
// until a later start removes it).
bool replaceFile(const QString &from, const QString &to, QString *why = nullptr,
                 bool *setAside = nullptr);
// Removes what replaceFile() renamed aside in folder and can now be removed. POSIX: nothing,
// since a rename there replaces even a running program.
void sweepAside(const QString &folder);
// The suffix of what replaceFile() sets aside (".<name>.<unique>.svold"), and whether a file
// name has that form, whatever its case: the same on both systems, so that a folder copied from
// Windows is read alike.
inline QString asideSuffix()
{
    return QStringLiteral(".svold");
}
inline bool isAsideName(const QString &name)
{
    return name.size() > asideSuffix().size() + 1 && name.startsWith(u'.') &&
           name.endsWith(asideSuffix(), Qt::CaseInsensitive);
}
// Removes a file (never a folder, never what a link points to). Windows: DeleteFileW, retried
// as replaceFile() is while another program holds the file.
bool removeFile(const QString &path);
// The permission bits of the plain file at path, not following a link; nothing for anything
// else, and always nothing on Windows, which keeps no such bits.
std::optional<int> fileMode(const QString &path);

// Whether the file at path (when there is one) can be replaced by a rename: not marked immutable
// or append-only, not another user's in a folder that only lets owners remove names. Asked of
// every file an install replaces before it writes anything, so that one that cannot be replaced
// refuses the install while the folder is untouched.
// Windows: CreateFileW(path, DELETE, no sharing, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT),
// closed at once, retried as replaceFile() is: it fails for a read-only file at once and for one
// that another program still holds open after that.
bool isReplaceable(const QString &path);
// Gives the file at from the name to only while no file has that name: what stands there is
// never replaced, and the call fails instead. why, when given, receives the system's reason.
// Windows: MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH), without MOVEFILE_REPLACE_EXISTING,
// retried as replaceFile() is.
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

// Opens the file at path (created when missing, never through a link, never written; a link or
// an empty folder at its place removed first) and takes it for this process alone; returns a handle to keep for as long as the hold should last, or -1 when
// it cannot be had; heldElsewhere then tells whether another process holds it (rather than the
// file being impossible to open, as in a folder that cannot be written). The hold ends with the
// process, however it ends, and is not handed to programs the process starts.
// Windows: CreateFileW(path, GENERIC_READ | GENERIC_WRITE, no sharing (0), OPEN_ALWAYS,
// FILE_FLAG_OPEN_REPARSE_POINT), not inheritable; or LockFileEx with
// LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY on a shared handle.
int holdExclusively(const QString &path, bool *heldElsewhere);
// Ends a hold. Windows: CloseHandle.
void releaseHold(int handle);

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

// Why a program was not started, in the kinds a player can be told apart.
enum class StartProblem {
    None,
    Missing,     // nothing at the path
    NotAProgram, // a folder, a file without leave to run, or one the system cannot run
    PathTooLong, // the program or its folder lies deeper than the system starts programs from
    Refused,     // the system would not start it: access, a security program, anything else
};
struct ProgramStart
{
    StartProblem problem = StartProblem::None;
    QString why;     // the system's own words, when it was not started
    QString givenAs; // the path the system was given, when it is not the one asked for
    bool started() const { return problem == StartProblem::None; }
};
// Starts a program in its own folder without waiting for it and without keeping a handle.
// Windows: CreateProcessW with STARTUPINFO.wShowWindow = SW_SHOWMINIMIZED, both handles closed.
// CreateProcessW takes neither the \\?\ form nor a plain path of MAX_PATH characters or more
// for the program, nor one of MAX_PATH - 1 or more for its working folder: a longer one is given
// as its 8.3 short form (GetShortPathNameW), when it has one that fits and opens the very same
// file or folder; without one, the system is not asked and the answer is PathTooLong, as it is
// when the short form is refused.
ProgramStart startDetached(const QString &program);

// The path in the form the system's calls take. Windows: absolute, with backslashes and the
// \\?\ (or \\?\UNC\) prefix, which lifts the 260-character limit of the plain form. POSIX: as it is.
QString systemPath(const QString &path);
// Whether the system's calls can reach a file at path (absolute) at all. POSIX: fewer bytes than
// PATH_MAX. Windows: the long form within 32,767 UTF-16 units.
bool isReachable(const QString &path);
// Called first thing in main(), before any other thread starts: keeps the program's threads from
// ever running a thread-exit destructor that would fault. Windows: Qt's regular expressions
// without their JIT (see PlatformWindows.cpp). POSIX: nothing.
void avoidThreadExitFaults();

// While one lives, the calling thread converts multibyte text as UTF-8, whatever the player's
// locale: libarchive converts names by the thread's locale. Windows: nothing, names there go
// through the wide calls.
class Utf8Names
{
public:
    Utf8Names();
    ~Utf8Names();
    Utf8Names(const Utf8Names &) = delete;
    Utf8Names &operator=(const Utf8Names &) = delete;

private:
    void *m_utf8 = nullptr;
    void *m_previous = nullptr;
};

} // namespace Platform
