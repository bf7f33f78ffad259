#pragma once

#include "formats/ArchiveIndex.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// What a folder holds once a run of updates is installed, from their signed indices alone: for
// each path, the entry of the last update that writes it. A returning player fetches just those
// entries' spans instead of every archive whole.
class FinalState
{
public:
    struct Piece
    {
        double update = 0; // the update's index on the server
        ArchiveIndex::Entry entry;
        // The name it takes in a folder that lacks it: each component spelled as its first
        // writer spelled it, as the updates one by one would leave it; empty when that is the
        // entry's own name.
        QString placeAs;
        // How its update's publisher cut files in chunks; nothing when its index gives none.
        std::optional<ChunkCutter::Parameters> cutting;
    };
    struct Update
    {
        double index = 0;
        ArchiveIndex archive;
    };

    // Two entries that cannot both stand: a name that is a file in one update and a folder
    // (or the way to one) in another, or a name one update writes twice in any spelling the file
    // system takes as one. Every player stops at the later one: installed one by one, its archive
    // cannot be placed, and no update after it mends that.
    struct Clash
    {
        double earlier = 0; // the update whose entry came first
        double later = 0;   // the update that cannot be placed after it; earlier when the same
        QString earlierName;
        QString laterName;
        bool fileFirst = false; // the earlier entry stands as a file where the later needs a folder
        bool twice = false;     // the two are one name written twice by one update
    };

    // The updates in order, each with its verified index. Nothing, with the reason, when the
    // history cannot be folded into one install that leaves what installing the updates one by
    // one would: a clash, which clash then holds when given.
    static std::optional<FinalState> fold(const QList<Update> &updates, QString *why,
                                          Clash *clash = nullptr);

    // Every file and folder to install, grouped by update in order and by place in its archive:
    // adjacent spans of an archive follow each other.
    const QList<Piece> &pieces() const { return m_pieces; }
    // The files the updates remove that no later one writes again, each with the contents
    // updates wrote there: taken away once the pieces are placed.
    const QList<ArchiveIndex::Removal> &removals() const { return m_removals; }
    // What each update's index removes, for updates installed whole instead.
    const QHash<double, QList<ArchiveIndex::Removal>> &removalsByUpdate() const
    {
        return m_removalsByUpdate;
    }
    double first() const { return m_first; }
    double last() const { return m_last; }
    // The files' spans to fetch, and the archives they come from, in bytes.
    qint64 spanBytes() const { return m_spanBytes; }
    qint64 archiveBytes() const { return m_archiveBytes; }

private:
    QList<Piece> m_pieces;
    QList<ArchiveIndex::Removal> m_removals;
    QHash<double, QList<ArchiveIndex::Removal>> m_removalsByUpdate;
    double m_first = 0;
    double m_last = -1;
    qint64 m_spanBytes = 0;
    qint64 m_archiveBytes = 0;
};
