/*
 * Finds how a name is actually spelled in a folder: matchesIn() compares keys over the listing,
 * then pick() settles on one. A folder that cannot be listed counts as empty, so spellingIn()
 * returns the name as given.
 */
#include "util/FolderNames.h"

#include "util/Platform.h"

QString FolderNames::key(const QString &name)
{
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QString FolderNames::pick(const QString &name, const QStringList &matching)
{
    if (matching.isEmpty() || matching.contains(name))
        return name;
    QString best = matching.first();
    // For "INIT" with "init" and "Init" present, "Init" wins.
    for (const QString &candidate : matching)
        best = std::min(best, candidate);
    return best;
}

QStringList FolderNames::matchesIn(const QString &folder, const QString &name)
{
    QStringList found;
    const QString wanted = key(name);
    for (const Platform::FolderEntry &entry : Platform::listFolder(folder).value_or(QList<Platform::FolderEntry>{}))
        if (key(entry.name) == wanted)
            found.append(entry.name);
    return found;
}

QString FolderNames::spellingIn(const QString &folder, const QString &name)
{
    return pick(name, matchesIn(folder, name));
}
