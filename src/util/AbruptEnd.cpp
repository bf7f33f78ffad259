#include "util/AbruptEnd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

struct Recorded
{
    std::mutex mutex;
    QStringList paths; // in the order they were made
    bool ending = false;
};

Recorded &recorded()
{
    static Recorded state;
    return state;
}

} // namespace

namespace AbruptEnd {

bool make(const QStringList &paths, const std::function<bool()> &make)
{
    Recorded &state = recorded();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.ending)
        return false;
    // Recorded even when make() fails part way: it may have made some of them.
    const bool made = make();
    state.paths += paths;
    return made;
}

void forget(const QString &path)
{
    Recorded &state = recorded();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.paths.removeAll(path);
}

void clear()
{
    Recorded &state = recorded();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.ending = true;
    for (auto it = state.paths.crbegin(); it != state.paths.crend(); ++it) {
        const QFileInfo info(*it);
        // A folder goes only when empty: the end never takes what another hand put there.
        if (info.isDir() && !info.isSymLink())
            QDir().rmdir(*it);
        else
            QFile::remove(*it);
    }
    state.paths.clear();
}

} // namespace AbruptEnd
