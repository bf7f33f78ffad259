#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace {

// Paths reach Windows as wide strings in the form that reaches past 260 characters: no code
// page in between, and no length limit but the file system's.
std::wstring wide(const QString &path)
{
    return Platform::systemPath(path).toStdWString();
}

QString lastError(DWORD code = GetLastError())
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message;
}

// Opened by everyone else's rules too: a game or an antivirus may hold our files, and a file of
// ours is renamed while the hasher still reads it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool flushHandleOf(const QString &path)
{
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return ok;
}

DWORD attributesOf(const QString &path)
{
    return GetFileAttributesW(wide(path).c_str());
}

bool isReparsePoint(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// What replaceFile() renames aside: hidden, unique, and recognisable by sweepAside().
const QString kAsideSuffix = Platform::asideSuffix();

bool busy(DWORD code)
{
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_ACCESS_DENIED;
}

// Virus scanners open a new file for a moment, often right at its close, and a game left
// running holds its files for good. About ten seconds in waits that grow from 50 ms to 2 s:
// a scanner lets go within the first ones, and a file still held after all of them fails the
// install rather than hanging it. Returns ERROR_SUCCESS, or the last reason call() failed.
constexpr int kBusyPatienceMs = 10000;

template <typename Call>
DWORD whileBusy(Call call)
{
    int waited = 0;
    for (int wait = 50;; wait = std::min(wait * 2, 2000)) {
        if (call())
            return ERROR_SUCCESS;
        const DWORD code = GetLastError();
        if (!busy(code) || waited >= kBusyPatienceMs)
            return code;
        const int now = std::min(wait, kBusyPatienceMs - waited);
        QThread::msleep(ulong(now));
        waited += now;
    }
}

bool deleteWhileBusy(const std::wstring &name)
{
    const DWORD code = whileBusy([&] { return DeleteFileW(name.c_str()) != 0; });
    SetLastError(code);
    return code == ERROR_SUCCESS;
}

} // namespace

namespace Platform {

bool flushFile(const QString &path)
{
    return flushHandleOf(path);
}

bool flushFileData(const QString &path)
{
    return flushHandleOf(path);
}

bool flushFolder(const QString &)
{
    // Renames are made with MOVEFILE_WRITE_THROUGH: the folder's entry is on the disk when the
    // call returns.
    return true;
}

void startWriteback(const QString &)
{
    // The cache manager writes behind on its own.
}

bool replaceFile(const QString &from, const QString &to, QString *why, bool *setAside)
{
    const std::wstring source = wide(from);
    const std::wstring target = wide(to);
    constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const DWORD code = whileBusy([&] {
        if (MoveFileExW(source.c_str(), target.c_str(), flags))
            return true;
        const DWORD denied = GetLastError();
        if (denied != ERROR_ACCESS_DENIED)
            return false;
        // A running program or a loaded library can be renamed, not replaced: move it aside and
        // put the new one under its name.
        const QFileInfo info(to);
        const QString aside = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                              QLatin1Char('.') +
                              QUuid::createUuid().toString(QUuid::Id128).left(12) + kAsideSuffix;
        if (!MoveFileExW(target.c_str(), wide(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
            SetLastError(denied);
            return false;
        }
        SetFileAttributesW(wide(aside).c_str(), FILE_ATTRIBUTE_HIDDEN);
        if (MoveFileExW(source.c_str(), target.c_str(), flags)) {
            if (setAside)
                *setAside = true;
            return true;
        }
        const DWORD failed = GetLastError();
        // Put the old one back: the folder must stay as it was.
        MoveFileExW(wide(aside).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        SetLastError(failed);
        return false;
    });
    if (code == ERROR_SUCCESS)
        return true;
    if (why)
        *why = lastError(code);
    return false;
}

bool moveToNewName(const QString &from, const QString &to, QString *why)
{
    // Without MOVEFILE_REPLACE_EXISTING the call fails when the name is taken.
    const DWORD code = whileBusy([&] {
        return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (code == ERROR_SUCCESS)
        return true;
    if (why)
        *why = lastError(code);
    return false;
}

void sweepAside(const QString &folder)
{
    const QStringList leftovers = QDir(folder).entryList(
        {QStringLiteral(".*") + kAsideSuffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : leftovers)
        DeleteFileW(wide(QDir(folder).filePath(name)).c_str()); // still running: next time
}

bool removeFile(const QString &path)
{
    return deleteWhileBusy(wide(path));
}

std::optional<int> fileMode(const QString &)
{
    return std::nullopt;
}

bool isReplaceable(const QString &path)
{
    const std::wstring name = wide(path);
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true; // nothing there to replace
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return false; // no wait makes it replaceable
    // Delete access shared with everyone is what a rename needs: refused while another program
    // holds the file without FILE_SHARE_DELETE (the game running, an antivirus scanning). A
    // running program allows it, and replaceFile() renames it aside.
    return whileBusy([&] {
               const HANDLE file = CreateFileW(
                   name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
               if (file == INVALID_HANDLE_VALUE)
                   return false;
               CloseHandle(file);
               return true;
           }) == ERROR_SUCCESS;
}

void endProcessNow()
{
    TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0); // not reached
}

bool clearOwnPlace(const QString &path)
{
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    }
    // A reparse point goes itself, whatever it points to; a real folder stays.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return isReparsePoint(attributes) && RemoveDirectoryW(wide(path).c_str());
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(wide(path).c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return deleteWhileBusy(wide(path)) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

int openOwnDescriptor(const QString &path, OwnFileAccess access)
{
    DWORD rights = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    int crtFlags = _O_BINARY | _O_NOINHERIT;
    switch (access) {
    case OwnFileAccess::Read:
        crtFlags |= _O_RDONLY;
        break;
    case OwnFileAccess::Append:
        rights = GENERIC_WRITE;
        crtFlags |= _O_WRONLY | _O_APPEND;
        break;
    case OwnFileAccess::AppendOrCreate: {
        const DWORD attributes = attributesOf(path);
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (isReparsePoint(attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY)) &&
            !clearOwnPlace(path))
            return -1;
        rights = GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        crtFlags |= _O_WRONLY | _O_APPEND;
        break;
    }
    case OwnFileAccess::ReadWrite:
        rights = GENERIC_READ | GENERIC_WRITE;
        crtFlags |= _O_RDWR;
        break;
    case OwnFileAccess::Replace:
        if (!clearOwnPlace(path))
            return -1;
        rights = GENERIC_WRITE;
        disposition = CREATE_NEW;
        crtFlags |= _O_WRONLY;
        break;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused below.
    const HANDLE file =
        CreateFileW(wide(path).c_str(), rights, kShareAll, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION info{};
    // A second name elsewhere (a hard link) is not the program's own, as on POSIX.
    const bool plain = GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes &
                         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                       info.nNumberOfLinks == 1 && GetFileType(file) == FILE_TYPE_DISK;
    if (!plain) {
        CloseHandle(file);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), crtFlags);
    if (fd < 0)
        CloseHandle(file);
    return fd;
}

bool openOwnFile(QFile &file, const QString &path, OwnFileAccess access)
{
    const int fd = openOwnDescriptor(path, access);
    if (fd < 0)
        return false;
    const QIODevice::OpenMode mode = access == OwnFileAccess::Read        ? QIODevice::ReadOnly
                                     : access == OwnFileAccess::ReadWrite ? QIODevice::ReadWrite
                                     : access == OwnFileAccess::Append ||
                                               access == OwnFileAccess::AppendOrCreate
                                         ? QIODevice::WriteOnly | QIODevice::Append
                                         : QIODevice::WriteOnly;
    file.setFileName(path);
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    _close(fd);
    return false;
}

bool ensureOwnFolder(const QString &path)
{
    const DWORD attributes = attributesOf(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !isReparsePoint(attributes))
            return true;
        if (!isReparsePoint(attributes) || !clearOwnPlace(path))
            return false;
    }
    return CreateDirectoryW(wide(path).c_str(), nullptr) != 0 ||
           GetLastError() == ERROR_ALREADY_EXISTS;
}

int holdExclusively(const QString &path, bool *heldElsewhere)
{
    *heldElsewhere = false;
    const DWORD attributes = attributesOf(path);
    if (isReparsePoint(attributes) && !clearOwnPlace(path))
        return -1;
    // An empty folder planted at the place would keep the file from being made, and every
    // updater from holding it: it goes.
    if (attributes != INVALID_FILE_ATTRIBUTES && !isReparsePoint(attributes) &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) && !RemoveDirectoryW(wide(path).c_str()))
        return -1;
    // No sharing at all: a second updater cannot even open it. Not inheritable, so the client
    // started later does not keep it.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *heldElsewhere = GetLastError() == ERROR_SHARING_VIOLATION;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_NOINHERIT);
    if (fd < 0)
        CloseHandle(file);
    return fd;
}

void releaseHold(int handle)
{
    if (handle >= 0)
        _close(handle);
}

qint64 freeSpace(const QString &path)
{
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(wide(path).c_str(), &available, nullptr, nullptr))
        return -1;
    return qint64(available.QuadPart);
}

std::optional<QList<FolderEntry>> listFolder(const QString &path)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(wide(path + QStringLiteral("/*")).c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? std::optional(QList<FolderEntry>{})
                                                      : std::nullopt;
    QList<FolderEntry> entries;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name == u"." || name == u"..")
            continue;
        const DWORD a = found.dwFileAttributes;
        const EntryKind kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
                               : (a & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Folder
                               : (a & FILE_ATTRIBUTE_DEVICE)      ? EntryKind::Other
                                                                  : EntryKind::File;
        entries.append({name, kind});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

namespace {

// CreateProcessW takes plain paths of fewer than MAX_PATH characters, the terminator counted,
// and a working folder one character shorter still, for the backslash it ends with there.
bool programFits(const QString &plain)
{
    return plain.size() < MAX_PATH;
}
bool folderFits(const QString &plain)
{
    return plain.size() < MAX_PATH - 1;
}

// What a file or folder is, whatever its name: its volume and its number there.
std::optional<std::pair<DWORD, quint64>> identityOf(const std::wstring &path)
{
    const HANDLE handle = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return std::pair(info.dwVolumeSerialNumber,
                     (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

// The 8.3 short form of a plain path that is too long for CreateProcessW, in its plain form; empty
// when the volume keeps no short names, when even the short form is too long, or when it does
// not open the very file or folder the long one names.
QString shortForm(const QString &plain, bool (*fits)(const QString &))
{
    const std::wstring longForm = wide(plain);
    const DWORD needed = GetShortPathNameW(longForm.c_str(), nullptr, 0);
    if (needed == 0)
        return {};
    std::wstring buffer(needed, L'\0');
    const DWORD written = GetShortPathNameW(longForm.c_str(), buffer.data(), needed);
    if (written == 0 || written >= needed)
        return {};
    buffer.resize(written);
    QString found = QString::fromStdWString(buffer);
    if (found.startsWith(QLatin1String("\\\\?\\UNC\\")))
        found = QLatin1String("\\\\") + found.mid(8);
    else if (found.startsWith(QLatin1String("\\\\?\\")))
        found = found.mid(4);
    if (!fits(found))
        return {};
    const auto named = identityOf(longForm);
    const auto reached = identityOf(found.toStdWString());
    if (!named || !reached || *named != *reached)
        return {};
    return found;
}

bool notAProgram(DWORD code)
{
    switch (code) {
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_BAD_FORMAT:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_INVALID_ORDINAL:
    case ERROR_DLL_INIT_FAILED:
        return true;
    default:
        return false;
    }
}

} // namespace

ProgramStart startDetached(const QString &program)
{
    const QFileInfo info(program);
    const QString plain = QDir::toNativeSeparators(info.absoluteFilePath());
    const QString plainFolder = QDir::toNativeSeparators(info.absolutePath());
    const bool beyondLimit = !programFits(plain) || !folderFits(plainFolder);
    const QString application = programFits(plain) ? plain : shortForm(plain, programFits);
    const QString folder =
        folderFits(plainFolder) ? plainFolder : shortForm(plainFolder, folderFits);
    ProgramStart result;
    if (!application.isEmpty() && application != plain)
        result.givenAs = application;
    DWORD code = ERROR_FILENAME_EXCED_RANGE;
    // A form past the limit is never handed over: Windows refuses it, and Wine, given a working
    // folder that long, writes past its own buffer and brings this process down.
    if (!application.isEmpty() && !folder.isEmpty()) {
        // The command line is the program's own quoted path: nothing of it is ours to interpret.
        std::wstring commandLine = L"\"" + application.toStdWString() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWMINIMIZED; // its first window minimized, with the focus
        PROCESS_INFORMATION process{};
        if (CreateProcessW(application.toStdWString().c_str(), commandLine.data(), nullptr,
                           nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                           folder.toStdWString().c_str(), &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return result;
        }
        code = GetLastError();
    }
    // Past the limit Windows answers "file not found" for a file that is there: what stands at
    // the path is asked through the long form, which has no such limit.
    const DWORD attributes = attributesOf(program);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD missing = GetLastError();
        result.problem = missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND
                             ? StartProblem::Missing
                             : StartProblem::Refused;
        if (application.isEmpty() || folder.isEmpty())
            code = missing;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        result.problem = StartProblem::NotAProgram;
    } else if (beyondLimit) {
        // A shorter form that fits may still be refused (Wine follows it back to the long one).
        result.problem = StartProblem::PathTooLong;
    } else {
        result.problem = notAProgram(code) ? StartProblem::NotAProgram : StartProblem::Refused;
    }
    result.why = lastError(code);
    return result;
}

QString systemPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    const QString native = QDir::toNativeSeparators(path);
    if (native.startsWith(QLatin1String("\\\\?\\")))
        return native;
    // The long form is taken as it is written: no "." or "..", no "/", nothing relative.
    const QString absolute =
        QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (absolute.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + absolute.mid(2);
    if (absolute.size() >= 2 && absolute.at(1) == QLatin1Char(':'))
        return QLatin1String("\\\\?\\") + absolute;
    return absolute;
}

bool isReachable(const QString &path)
{
    // UNICODE_STRING counts bytes in 16 bits: 32,767 UTF-16 units, the terminator included.
    return systemPath(path).size() < 32767;
}

void avoidThreadExitFaults()
{
    // With MinGW's thread runtime, a C++ thread_local destructor that runs at a thread's exit
    // can meet its object already gone: a page fault as the thread or the process ends, after
    // all the work is done. The one such object our threads reach in a static Qt is
    // QRegularExpression's JIT stack, set up by every thread that matches with the JIT on (the
    // installer's and the tool's scanning threads match names). Without the JIT it is never
    // touched, so no destructor is registered. Qt reads the switch once, at the first pattern it
    // compiles: that one is compiled here, and the environment the client inherits stays as it
    // was.
    const QByteArray name("QT_ENABLE_REGEXP_JIT");
    const bool had = qEnvironmentVariableIsSet(name.constData());
    const QByteArray previous = qgetenv(name.constData());
    qputenv(name.constData(), "0");
    QRegularExpression first(QStringLiteral("^$"));
    first.optimize();
    if (had)
        qputenv(name.constData(), previous);
    else
        qunsetenv(name.constData());
}

Utf8Names::Utf8Names() = default;
Utf8Names::~Utf8Names() = default;

} // namespace Platform
