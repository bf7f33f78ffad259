/*
 * Takes stock of a published folder and says whether its count and its files agree. read() sorts
 * the folder's names into index sets for archives and signatures, plus lists of leftovers and of
 * names in the wrong case, then reads the count; the other queries work on those members, so
 * read() comes first. nextArchiveFrom(), beyondCount() and missingBelow() compare the sets with
 * the count, and agreement() joins their findings into one refusal with advice. signingKeyId()
 * goes back to the disk for the signatures' contents.
 */
#include "ServerFolder.h"

#include "ArchiveCopy.h"

#include "formats/Minisign.h"
#include "source/ServerLayout.h"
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

// A count's text as an operator can read it in one line: what is not printable escaped.
QString shownText(const QByteArray &text)
{
    QString shown;
    for (const char c : text.left(32)) {
        // The quote is escaped too, because read() puts the text between quotes; a tab comes out
        // as \x09.
        if (uchar(c) >= 0x20 && uchar(c) < 0x7f && c != '"')
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    return text.size() > 32 ? shown + QStringLiteral("...") : shown;
}

} // namespace

bool ServerFolder::isLeftover(const QString &name)
{
    // The temporaries add writes beside Num.txt, an archive, an index or a signature:
    // ".<name>.tmp"; and an archive's form in chunks, ".<name>.chunked.tmp".
    if (!name.startsWith(u'.') || !name.endsWith(QStringLiteral(".tmp")))
        return false;
    // Drops the leading dot and the four characters of .tmp: .Num.txt.tmp leaves Num.txt.
    QString inner = name.mid(1).chopped(4);
    if (inner.compare(ServerLayout::countName(), Qt::CaseInsensitive) == 0)
        return true;
    // Each suffix comes off at most once, in this order, and what is left must be an archive's
    // name, so other hidden .tmp files are not taken for leftovers.
    for (const QString &suffix :
         {ServerLayout::signatureName(QString()), ServerLayout::indexName(QString()),
          QString::fromLatin1(ArchiveCopy::kChunkedSuffix)}) {
        if (inner.endsWith(suffix, Qt::CaseInsensitive))
            inner.chop(suffix.size());
    }
    return ServerLayout::archiveIndex(inner, Qt::CaseInsensitive).has_value();
}

QByteArray ServerFolder::signingKeyId(qint64 besides) const
{
    // The last archive's signature speaks for the folder: after a change of keys the older
    // ones keep the old key's id.
    for (auto it = m_signatures.rbegin(); it != m_signatures.rend(); ++it) {
        // Signatures at or beyond the count do not speak for the folder, nor does the one of
        // archive besides.
        if (*it >= m_count || *it == besides)
            continue;
        QFile file(QDir(m_path).filePath(ServerLayout::signatureName(archiveAt(*it))));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // One that cannot be opened or parsed gives way to the next older. m_keyFrom remembers
        // which archive answered and keeps its former value when none does.
        if (const auto signature = Minisign::parseSignature(file.read(64 * 1024))) {
            m_keyFrom = *it;
            return signature->keyId;
        }
    }
    return QByteArray();
}

ServerFolder::ServerFolder(QString path) : m_path(std::move(path)) {}

// Adds to the sets and lists without clearing them, so an object is read once. A folder without a
// count file is a success with m_hasCount false, left for agreement() to judge.
Outcome ServerFolder::read()
{
    const QString countName = ServerLayout::countName();
    const auto entries = Platform::listFolder(m_path);
    if (QFileInfo(m_path).isFile())
        return fault(QStringLiteral("%1 is a file, not a server folder (the folder that holds %2 "
                                    "and the archives)")
                         .arg(m_path, countName));
    if (!QFileInfo(m_path).isDir() || !entries)
        return fault(QStringLiteral("%1 does not exist or is not a folder: create the server "
                                    "folder first (mkdir -p %1), or name the one that holds "
                                    "%2")
                         .arg(m_path, countName));
    for (const Platform::FolderEntry &entry : *entries) {
        const QString &name = entry.name;
        if (name == countName)
            continue;
        if (isLeftover(name)) {
            m_leftovers << name;
            continue;
        }
        if (name.compare(countName, Qt::CaseInsensitive) == 0) {
            m_otherCase << name;
            continue;
        }
        // The suffix is first matched in any case, so a signature with a miscased ending still
        // reaches the test that files it under m_otherCase instead of being ignored.
        const bool signature =
            name.endsWith(ServerLayout::signatureName(QString()), Qt::CaseInsensitive);
        const QString archive =
            signature ? name.chopped(ServerLayout::signatureName(QString()).size()) : name;
        // Both the name and, for a signature, its suffix must match exactly to enter a set; names
        // that are no archive in any case are ignored.
        if (const auto index = ServerLayout::archiveIndex(archive, Qt::CaseSensitive);
            index && (!signature || name.endsWith(ServerLayout::signatureName(QString()))))
            (signature ? m_signatures : m_archives).insert(*index);
        else if (ServerLayout::archiveIndex(archive, Qt::CaseInsensitive))
            m_otherCase << name;
    }
    m_otherCase.sort();
    m_leftovers.sort();

    QFile file(QDir(m_path).filePath(countName));
    m_hasCount = file.exists();
    if (!m_hasCount)
        return Outcome::success();
    if (!file.open(QIODevice::ReadOnly))
        return fault(QStringLiteral("cannot read %1: %2").arg(countName, file.errorString()));
    const QByteArray text = file.read(64);
    const auto read = ServerLayout::strictCount(text);
    if (!read) {
        // Archives number from 0, so the last index plus one is the count: archives up to 41
        // suggest 42.
        const qint64 suggested = m_archives.empty() ? 0 : *m_archives.rbegin() + 1;
        return fault(QStringLiteral("%1 holds \"%2\", not a count (digits alone). The folder's "
                                    "archives suggest %3 (%4): write the number of updates "
                                    "published into %1, for instance printf %3 > %5")
                         .arg(countName, shownText(text))
                         .arg(suggested)
                         .arg(suggested == 0
                                  ? QStringLiteral("there is none")
                                  : QStringLiteral("the last is ") + archiveAt(suggested - 1))
                         .arg(QDir(m_path).filePath(countName)));
    }
    m_count = *read;
    return Outcome::success();
}

qint64 ServerFolder::nextArchiveFrom(qint64 from) const
{
    const auto next = m_archives.lower_bound(from);
    // m_count stands for no further archive below the count. With archives 0, 1 and 4 and a count
    // of 6, from 2 gives 4 and from 5 gives 6.
    return next == m_archives.end() || *next >= m_count ? m_count : *next;
}

QStringList ServerFolder::beyondCount() const
{
    // The set merges both kinds in ascending order, so an index with archive and signature is
    // visited once and lists them side by side.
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
    // With archives 0, 1 and 4, signatures 0 and 4 and a count of 6, the missing are the signature
    // of 1 and archives 2, 3 and 5: four in all.
    while (index < m_count) {
        const qint64 next = nextArchiveFrom(index);
        // The names stop at the limit while the tally takes the whole gap in one step, so a huge
        // gap costs no loop of its length. The signature of an absent archive is not counted
        // apart.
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

namespace {

QString sentence(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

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
    // A miscased file can also show up as missing above, since the sets hold exact names only.
    if (!m_otherCase.isEmpty())
        found << QStringLiteral("%1 named in another case than the updater asks for (web "
                                "servers tell the cases apart)")
                     .arg(listed(m_otherCase.mid(0, kNamesShown), m_otherCase.size()));
    if (found.isEmpty())
        return Outcome::success();
    // A hole below the count is mended by putting the file back: a count lowered to the hole
    // would hide updates that players already have, and the next add would publish over them.
    QStringList todo;
    if (missing > 0)
        todo << QStringLiteral("restore %1 from your backup or from the web server (the copy "
                               "players download); never lower %2 below an update players may "
                               "have")
                    .arg(listed(absent, missing), countName);
    if (!beyond.isEmpty() || !m_otherCase.isEmpty())
        todo << QStringLiteral("put %1 back to the number of updates published, or move the "
                               "stray files away")
                    .arg(countName);
    return fault(QStringLiteral("%1 and the files of %2 disagree: %3. Publishing now could "
                                "replace an update that players already have, or hide one. %4; "
                                "\"soraveller-publish check %2 --public-key FILE\" lists what is "
                                "wrong. Nothing was changed.")
                     .arg(countName, m_path, found.join(QStringLiteral("; ")),
                          sentence(todo.join(QStringLiteral("; ")))));
}
