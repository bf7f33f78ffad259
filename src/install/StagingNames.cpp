/*
 * Builds and recognises the names of temporaries: a dot, the file's name and a suffix.
 */
#include "install/StagingNames.h"

#include "util/FolderNames.h"

namespace {

const QString kTemporarySuffix = QStringLiteral(".svpart");

} // namespace

namespace StagingNames {

QString temporaryFor(const QString &finalPath)
{
    // "bin/a.dat" gives "bin/.a.dat.svpart". Without a slash the index is -1, so the folder part
    // is empty and the whole name is kept.
    const qsizetype slash = finalPath.lastIndexOf(QLatin1Char('/'));
    return finalPath.left(slash + 1) + QLatin1Char('.') + finalPath.mid(slash + 1) +
           kTemporarySuffix;
}

bool isTemporaryName(const QString &name)
{
    const QString key = FolderNames::key(name);
    const QString suffix = FolderNames::key(kTemporarySuffix);
    // The size test demands at least one character between dot and suffix.
    return key.size() > suffix.size() + 1 && key.startsWith(QLatin1Char('.')) &&
           key.endsWith(suffix);
}

} // namespace StagingNames
