/*
 * Starts a program with posix_spawn, under GNU time when that is installed, and polls until it
 * ends. Its two outputs go to temporary files rather than pipes, so a program that prints much
 * cannot block on a full pipe while nobody reads. When the files cannot be opened or the spawn
 * fails, the result keeps its defaults.
 */
#include "ToolRun.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace {

bool isProxySetting(const char *entry)
{
    // "HTTPS_PROXY=x" becomes "https_proxy", so upper and lower case are both caught.
    const QByteArray name = QByteArray(entry).split('=').value(0).toLower();
    return name == "http_proxy" || name == "https_proxy" || name == "all_proxy" ||
           name == "no_proxy";
}

} // namespace

ToolRun ToolRun::run(const QString &program, const QStringList &arguments, int limitSeconds,
                     const std::function<bool()> &interruptWhen)
{
    ToolRun result;
    QTemporaryFile out, err, peak;
    if (!out.open() || !err.open() || !peak.open())
        return result;

    std::vector<QByteArray> words;
    const QString time = QStandardPaths::findExecutable(QStringLiteral("time"));
    if (!time.isEmpty())
        words = {QFile::encodeName(time),           "-q", "-f", "%M", "-o",
                 QFile::encodeName(peak.fileName())};
    words.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    // argv points into the arrays that words holds, so words must not change from here until the
    // spawn.
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **entry = environ; *entry; ++entry) {
        if (!isProxySetting(*entry))
            envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.handle(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.handle(), STDERR_FILENO);
    // A group of its own, so that an overdue run goes whole, the program under time included.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered as the child's own pid, which is why kill(-pid) below
    // reaches all of it.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return result;

    int status = 0;
    bool overdue = false;
    bool interrupted = false;
    // Only the sleeps are counted: a limit of 1 second is overdue at 1020 ms. After a kill the
    // loop goes on until waitpid has collected the child, and the two flags keep each signal to
    // one sending.
    for (int waitedMs = 0;; waitedMs += 20) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || ended < 0)
            break;
        // The whole group, as a terminal sends it; GNU time lets its child take it.
        if (!interrupted && interruptWhen && interruptWhen()) {
            interrupted = true;
            ::kill(-pid, SIGINT);
        }
        if (!overdue && waitedMs > limitSeconds * 1000) {
            overdue = true;
            ::kill(-pid, SIGKILL);
        }
        QThread::msleep(20);
    }
    // An overdue run keeps -1 even if it ended by itself just before the kill.
    if (!overdue && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (!time.isEmpty()) {
        bool measured = false;
        const qint64 kib = peak.readAll().trimmed().toLongLong(&measured);
        if (measured)
            result.peakKiB = kib;
    }
    // The child wrote through descriptors that share these files' offsets, which now stand at the
    // end. GNU time opened peak by name, with an offset of its own, so that one needed no rewind.
    out.seek(0);
    err.seek(0);
    result.out = out.readAll();
    result.err = err.readAll();
    return result;
}
