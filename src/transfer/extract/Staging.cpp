/*
 * Keeps an install's files as temporaries beside their final places until the whole set can be
 * renamed in. make() records each temporary and new folder, written() hands the temporary to
 * m_durability, and place() flushes the data, renames file by file, then flushes the folders.
 * m_files and m_folders list what is still pending, and abandon(), run on failure and by the
 * destructor, undoes just that.
 */
#include "transfer/extract/Staging.h"

#include "util/AbruptEnd.h"
#include "util/FolderNames.h"
#include "util/Platform.h"

#include <QDir>

namespace {

// Beside the file it replaces, so that the rename stays within one folder and one file system.
const QString kTemporarySuffix = QStringLiteral(".svpart");

} // namespace

Staging::Staging(QString root) : m_root(std::move(root)), m_durability(m_root) {}

Staging::~Staging()
{
    abandon();
}

// a/b.bin becomes a/.b.bin.svpart; without a slash lastIndexOf gives -1, so the folder part is
// empty and the whole string is the name.
QString Staging::temporaryFor(const QString &finalPath)
{
    const qsizetype slash = finalPath.lastIndexOf(QLatin1Char('/'));
    return finalPath.left(slash + 1) + QLatin1Char('.') + finalPath.mid(slash + 1) +
           kTemporarySuffix;
}

bool Staging::isTemporaryName(const QString &name)
{
    const QString key = FolderNames::key(name);
    const QString suffix = FolderNames::key(kTemporarySuffix);
    return key.size() > suffix.size() + 1 && key.startsWith(QLatin1Char('.')) &&
           key.endsWith(suffix);
}

int Staging::sweep(const QString &root)
{
    int removed = 0;
    QStringList folders{root};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        const auto entries = Platform::listFolder(folder);
        if (!entries)
            continue;
        for (const Platform::FolderEntry &entry : *entries) {
            const QString path = folder + QLatin1Char('/') + entry.name;
            if (entry.kind == Platform::EntryKind::Folder)
                folders.append(path);
            else if (isTemporaryName(entry.name) && Platform::clearOwnPlace(path))
                ++removed;
        }
    }
    return removed;
}

bool Staging::make(const QString &finalPath, const QStringList &newFolders,
                   const std::function<bool()> &make)
{
    QStringList paths = newFolders;
    const QString temporary = finalPath.isEmpty() ? QString() : temporaryFor(finalPath);
    if (!temporary.isEmpty())
        paths.append(temporary);
    const bool made = AbruptEnd::make(paths, make);
    // Recorded even when make failed, since it may have left a folder or part of a file for
    // abandon() to remove.
    m_folders += newFolders;
    if (!temporary.isEmpty()) {
        // Two entries that differ only in case write one temporary, the last one winning.
        bool known = false;
        for (const File &file : std::as_const(m_files))
            known = known || file.temporary == temporary;
        // A second record would have place() rename a temporary that the first rename had already
        // taken away.
        if (!known)
            m_files.append({temporary, finalPath});
    }
    return made;
}

void Staging::written(const QString &finalPath)
{
    m_durability.written(temporaryFor(finalPath));
}

Outcome Staging::place()
{
    // A rename reaches the disk apart from the data: only bytes already there may be placed.
    Outcome result = m_durability.flushFiles();
    if (!result.ok()) {
        abandon();
        return result;
    }
    while (!m_files.isEmpty()) {
        const File file = m_files.first();
        QString why;
        if (!Platform::replaceFile(file.temporary, file.final, &why)) {
            abandon();
            return Outcome::failure(
                ErrorKind::Disk,
                QStringLiteral("No se pudo colocar %1 (%2).")
                    .arg(QDir(m_root).relativeFilePath(file.final), why));
        }
        AbruptEnd::forget(file.temporary);
        // Dropped only after its rename, so on a later failure abandon() removes the temporaries
        // still waiting, while files already renamed stay.
        m_files.removeFirst();
    }
    for (const QString &folder : std::as_const(m_folders))
        AbruptEnd::forget(folder);
    // With both lists empty, the destructor's abandon() has nothing to undo, even if the flush
    // below fails.
    m_folders.clear();
    return m_durability.flushFolders();
}

void Staging::abandon()
{
    for (const File &file : std::as_const(m_files)) {
        Platform::removeFile(file.temporary);
        AbruptEnd::forget(file.temporary);
    }
    m_files.clear();
    // Newest first, so that a folder goes before a parent listed ahead of it; rmdir removes only
    // empty folders, so one that holds a placed file stays.
    for (auto it = m_folders.crbegin(); it != m_folders.crend(); ++it) {
        QDir().rmdir(*it);
        AbruptEnd::forget(*it);
    }
    m_folders.clear();
}
