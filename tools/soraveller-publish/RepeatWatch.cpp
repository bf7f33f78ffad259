/*
 * Finds an earlier archive with the same bytes by comparing sizes first and BLAKE2b hashes only on
 * a match, keeping each computed hash with its remembered entry for later calls.
 */
#include "RepeatWatch.h"

#include "formats/Blake2bStream.h"

RepeatWatch::RepeatWatch(ToolOutput::Progress progress) : m_progress(std::move(progress)) {}

QByteArray RepeatWatch::hashOf(Seen &seen) const
{
    // A failed read leaves the hash empty, so the next call tries the file again.
    if (seen.blake2b.isEmpty()) {
        const QString what = QStringLiteral("comparing ") + seen.name;
        seen.blake2b = Blake2bStream::ofFile(seen.path, [&](qint64 done) {
                           if (m_progress)
                               m_progress(what, done, seen.size);
                       }).value_or(QByteArray());
    }
    return seen.blake2b;
}

QString RepeatWatch::earlierCopy(const QString &name, const QString &path, qint64 size,
                                 const QByteArray &blake2b)
{
    Seen now{name, path, size, blake2b};
    QString earlier;
    for (Seen &seen : m_seen) {
        if (seen.size != size)
            continue;
        const QByteArray theirs = hashOf(seen);
        // Two unreadable files would both have empty hashes and pass for equal without the first
        // test.
        if (!theirs.isEmpty() && theirs == hashOf(now)) {
            earlier = seen.name;
            break;
        }
    }
    // Repeats are remembered too, along with any hash computed above.
    m_seen.append(now);
    return earlier;
}

QString RepeatWatch::warning(const QString &name, const QString &earlier)
{
    return QStringLiteral("warning: %1: the same bytes as %2: players download and install the "
                          "same update again (published twice by mistake?)")
        .arg(name, earlier);
}
