/*
 * Keeps the list of temporaries and folders an install has made, and ends it either in renames or
 * in removals. make() and written() record under m_mutex, then place() or abandon() empties the
 * lists. Those two take no lock, so the writing threads must be done before either is called.
 */
#include "install/Staging.h"
#include "install/StagingNames.h"

#include "util/AbruptEnd.h"
#include "util/Platform.h"

#include <QDir>

#include <algorithm>

Staging::Staging(QString root)
    : m_root(std::move(root)), m_durability(m_root), m_journal(m_root)
{
}

Staging::~Staging()
{
    abandon();
}

bool Staging::make(const QString &finalPath, const QStringList &newFolders,
                   const std::function<bool()> &make, qsizetype order)
{
    // Held while the callback runs too, so callbacks run one at a time, and one that called make()
    // or written() on this object would deadlock.
    const std::lock_guard<std::mutex> lock(m_mutex);
    QStringList paths = newFolders;
    const QString temporary = finalPath.isEmpty() ? QString() : StagingNames::temporaryFor(finalPath);
    if (!temporary.isEmpty())
        paths.append(temporary);
    for (const QString &folder : newFolders)
        m_journal.folder(folder);
    if (!temporary.isEmpty())
        m_journal.temporary(temporary);
    m_noted = m_noted || !paths.isEmpty();
    const bool made = AbruptEnd::make(paths, make);
    // Recorded even when make() returned false, since it may have created some of the folders
    // before failing.
    m_folders += newFolders;
    if (!temporary.isEmpty()) {
        // Two entries that differ only in case write one temporary, the last one winning.
        bool known = false;
        for (const File &file : std::as_const(m_files))
            known = known || file.temporary == temporary;
        // Listed twice, the temporary would be renamed once and then be missing for the second
        // rename, failing the install.
        if (!known)
            m_files.append({temporary, finalPath, order});
    }
    return made;
}

void Staging::written(const QString &finalPath)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_durability.written(StagingNames::temporaryFor(finalPath));
}

Outcome Staging::place()
{
    // A rename reaches the disk apart from the data: only bytes already there may be placed.
    Outcome result = m_durability.flushFiles();
    if (!result.ok()) {
        abandon();
        return result;
    }
    // Written by several threads, placed in the archive's order, as one thread would have.
    std::stable_sort(m_files.begin(), m_files.end(),
                     [](const File &a, const File &b) { return a.order < b.order; });
    QStringList asideFolders;
    while (!m_files.isEmpty()) {
        // A copy, because abandon() clears m_files before the error message reads file.final.
        const File file = m_files.first();
        QString why;
        bool setAside = false;
        if (!Platform::replaceFile(file.temporary, file.final, &why, &setAside)) {
            abandon();
            return Outcome::failure(
                ErrorKind::Disk,
                QStringLiteral("No se pudo colocar %1 (%2).")
                    .arg(QDir(m_root).relativeFilePath(file.final), why));
        }
        const QString folder = file.final.left(file.final.lastIndexOf(u'/'));
        if (setAside && !asideFolders.contains(folder))
            asideFolders.append(folder);
        // Dropped from both records as soon as it is placed, so a later failure takes out only the
        // files still waiting.
        AbruptEnd::forget(file.temporary);
        m_files.removeFirst();
    }
    for (const QString &folder : std::as_const(m_folders))
        AbruptEnd::forget(folder);
    m_folders.clear();
    // Where a running program was replaced, its old file stands aside until a later start.
    m_journal.settled(asideFolders);
    m_noted = false;
    return m_durability.flushFolders();
}

void Staging::abandon()
{
    for (const File &file : std::as_const(m_files)) {
        Platform::removeFile(file.temporary);
        AbruptEnd::forget(file.temporary);
    }
    m_files.clear();
    // With a and then a/b recorded, a/b goes first; the other way round a would stay, as rmdir
    // refuses a folder that is not empty.
    for (auto it = m_folders.crbegin(); it != m_folders.crend(); ++it) {
        QDir().rmdir(*it);
        AbruptEnd::forget(*it);
    }
    m_folders.clear();
    // Skipped when nothing was noted, so the destructor's call after a finished place() leaves the
    // journal and its aside folders alone.
    if (m_noted)
        m_journal.settled({});
    m_noted = false;
}
