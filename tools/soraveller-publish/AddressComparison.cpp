/*
 * Compares what several addresses served and prints a line for each difference, with the first
 * address in the list as the yardstick. compare sets the counts against it, then gathers the
 * indices of the archives seen at one address or more and hands each to compareFile twice, for the
 * archive and for its signature. Since the first address is one side of each comparison, a fault
 * of its own is counted once for every other address that disagrees.
 */
#include "AddressComparison.h"

#include "source/ServerLayout.h"

#include <QSet>

#include <algorithm>

namespace AddressComparison {

namespace {

// The first address's copy of name against every other's.
int compareFile(const QList<ServerCheck::Served> &served, const QString &name, bool signature,
                const ToolOutput::Lines &out)
{
    const auto copyAt = [&](const ServerCheck::Served &at) {
        return signature ? at.signatures.value(name) : at.archives.value(name);
    };
    const QString shown = signature ? ServerLayout::signatureName(name) : name;
    const ServerCheck::Served &first = served.first();
    int differences = 0;
    for (const ServerCheck::Served &other : served.mid(1)) {
        const QByteArray theirs = copyAt(other);
        const QByteArray ours = copyAt(first);
        // A name an address did not serve comes back as an empty value, so two addresses that both
        // lack it count as equal. With an archive at B and C but not at the first address A, B and
        // C each differ from A: two differences.
        if (theirs == ours)
            continue;
        ++differences;
        if (ours.isEmpty() || theirs.isEmpty())
            out(QStringLiteral("%1: FAULT: served at %2 but not at %3")
                    .arg(shown, ours.isEmpty() ? other.base : first.base,
                         ours.isEmpty() ? first.base : other.base));
        else
            out(QStringLiteral("%1: FAULT: %2 serves other bytes than %3")
                    .arg(shown, other.base, first.base));
    }
    return differences;
}

} // namespace

int compare(const QList<ServerCheck::Served> &served, const ToolOutput::Lines &out)
{
    if (served.size() < 2)
        return 0;
    const QString countName = ServerLayout::countName();
    int differences = 0;
    for (const ServerCheck::Served &other : served.mid(1)) {
        if (other.count == served.first().count)
            continue;
        ++differences;
        out(QStringLiteral("%1: FAULT: %2 serves %3, %4 serves %5")
                .arg(countName, other.base,
                     other.count < 0 ? QStringLiteral("no count") : QString::number(other.count),
                     served.first().base,
                     served.first().count < 0 ? QStringLiteral("no count")
                                              : QString::number(served.first().count)));
    }
    // Every archive any address served, in the layout's order.
    QList<qint64> indices;
    QSet<qint64> seen;
    for (const ServerCheck::Served &at : served) {
        for (const QMap<QString, QByteArray> *files : {&at.archives, &at.signatures}) {
            for (auto it = files->cbegin(); it != files->cend(); ++it) {
                const auto index = ServerLayout::archiveIndex(it.key(), Qt::CaseSensitive);
                // Names the layout does not know are passed over, and seen keeps an index met at
                // several addresses, or in both maps, to one entry in the list.
                if (index && !seen.contains(*index)) {
                    seen.insert(*index);
                    indices << *index;
                }
            }
        }
    }
    std::sort(indices.begin(), indices.end());
    for (const qint64 index : indices) {
        const QString name = ServerLayout::archiveName(double(index));
        differences += compareFile(served, name, false, out);
        differences += compareFile(served, name, true, out);
    }
    out(QStringLiteral("%1 addresses compared; %2 difference(s).")
            .arg(served.size())
            .arg(differences));
    return differences;
}

} // namespace AddressComparison
