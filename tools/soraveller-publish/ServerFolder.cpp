#include "ServerFolder.h"

#include "transfer/ServerLayout.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kNamesShown = 5;

Outcome fault(const QString &why)
{
    return Outcome::failure(ErrorKind::Config, why);
}

QString archiveAt(qint64 index)
{
    return ServerLayout::archiveName(double(index));
}

// "a, b, c and 4 more"
QString listed(const QStringList &names, qint64 inAll)
{
    QString text = names.join(QStringLiteral(", "));
    if (inAll > names.size())
        text += QStringLiteral(" and %1 more").arg(inAll - names.size());
    return text;
}

} // namespace

ServerFolder::ServerFolder(QString path) : m_path(std::move(path)) {}

Outcome ServerFolder::read()
{
    const QString countName = ServerLayout::countName();
    const auto entries = Platform::listFolder(m_path);
    if (!QFileInfo(m_path).isDir() || !entries)
        return fault(QStringLiteral("%1 does not exist or is not a folder: create the server "
                                    "folder first (mkdir -p %1), or name the one that holds "
                                    "%2")
                         .arg(m_path, countName));
    for (const Platform::FolderEntry &entry : *entries) {
        const QString &name = entry.name;
        if (name == countName)
            continue;
        if (name.compare(countName, Qt::CaseInsensitive) == 0) {
            m_otherCase << name;
            continue;
        }
        const bool signature =
            name.endsWith(ServerLayout::signatureName(QString()), Qt::CaseInsensitive);
        const QString archive =
            signature ? name.chopped(ServerLayout::signatureName(QString()).size()) : name;
        if (const auto index = ServerLayout::archiveIndex(archive, Qt::CaseSensitive);
            index && (!signature || name.endsWith(ServerLayout::signatureName(QString()))))
            (signature ? m_signatures : m_archives).insert(*index);
        else if (ServerLayout::archiveIndex(archive, Qt::CaseInsensitive))
            m_otherCase << name;
    }
    m_otherCase.sort();

    QFile file(QDir(m_path).filePath(countName));
    m_hasCount = file.exists();
    if (!m_hasCount)
        return Outcome::success();
    if (!file.open(QIODevice::ReadOnly))
        return fault(QStringLiteral("cannot read %1: %2").arg(countName, file.errorString()));
    const auto read = ServerLayout::strictCount(file.read(64));
    if (!read)
        return fault(QStringLiteral("%1 does not hold a count").arg(countName));
    m_count = *read;
    return Outcome::success();
}

qint64 ServerFolder::nextArchiveFrom(qint64 from) const
{
    const auto next = m_archives.lower_bound(from);
    return next == m_archives.end() || *next >= m_count ? m_count : *next;
}

QStringList ServerFolder::beyondCount() const
{
    std::set<qint64> indices;
    for (auto it = m_archives.lower_bound(m_count); it != m_archives.end(); ++it)
        indices.insert(*it);
    for (auto it = m_signatures.lower_bound(m_count); it != m_signatures.end(); ++it)
        indices.insert(*it);
    QStringList names;
    for (const qint64 index : indices) {
        if (holdsArchive(index))
            names << archiveAt(index);
        if (m_signatures.count(index))
            names << ServerLayout::signatureName(archiveAt(index));
    }
    return names;
}

QStringList ServerFolder::missingBelow(int most, qint64 *missing) const
{
    // Walks the gaps only: a count of any size costs as much as the files that are there.
    QStringList names;
    *missing = 0;
    qint64 index = 0;
    while (index < m_count) {
        const qint64 next = nextArchiveFrom(index);
        for (qint64 i = index; i < next && names.size() < most; ++i)
            names << archiveAt(i);
        *missing += next - index;
        if (next >= m_count)
            break;
        if (!m_signatures.count(next)) {
            ++*missing;
            if (names.size() < most)
                names << ServerLayout::signatureName(archiveAt(next));
        }
        index = next + 1;
    }
    return names;
}

Outcome ServerFolder::agreement() const
{
    const QString countName = ServerLayout::countName();
    QStringList found;
    const QStringList beyond = beyondCount();
    if (!m_hasCount && !beyond.isEmpty()) {
        found << QStringLiteral("%1 is missing, but the folder holds %2")
                     .arg(countName, listed(beyond.mid(0, kNamesShown), beyond.size()));
    } else if (!beyond.isEmpty()) {
        found << QStringLiteral("%1 says %2, but the folder holds %3 at or beyond that count")
                     .arg(countName)
                     .arg(m_count)
                     .arg(listed(beyond.mid(0, kNamesShown), beyond.size()));
    }
    qint64 missing = 0;
    const QStringList absent = missingBelow(kNamesShown, &missing);
    if (missing == 1)
        found << QStringLiteral("%1 is missing below the count").arg(absent.value(0));
    else if (missing > 1)
        found << QStringLiteral("%1 are missing below the count").arg(listed(absent, missing));
    if (!m_otherCase.isEmpty())
        found << QStringLiteral("%1 named in another case than the updater asks for (web "
                                "servers tell the cases apart)")
                     .arg(listed(m_otherCase.mid(0, kNamesShown), m_otherCase.size()));
    if (found.isEmpty())
        return Outcome::success();
    return fault(QStringLiteral("%1 and the files of %2 disagree: %3. Publishing now could "
                                "replace an update that players already have, or hide one. Put "
                                "%1 back to the number of updates published, or move the stray "
                                "files away; \"soraveller-publish check %2 --public-key FILE\" "
                                "lists what is wrong. Nothing was changed.")
                     .arg(countName, m_path, found.join(QStringLiteral("; "))));
}
