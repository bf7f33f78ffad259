#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <set>

// A published folder on the operator's disk, read the way the tool needs it before it writes
// into it or checks it: the count Num.txt holds and the layout's files that are really there.
// Where the two disagree, publishing by the count alone could replace an archive players
// already have or hide one beyond the count, so add refuses and check reports it.
class ServerFolder
{
public:
    explicit ServerFolder(QString path);

    // Num.txt and the folder's names. A folder that is not there, or a Num.txt that is not a
    // plain count (digits, a trailing line end or a leading byte-order mark), is a failure; a
    // missing Num.txt is not.
    Outcome read();

    QString path() const { return m_path; }
    bool hasCount() const { return m_hasCount; }
    qint64 count() const { return m_count; } // 0 without Num.txt
    bool holdsArchive(qint64 index) const { return m_archives.count(index) != 0; }
    // The first index from from on whose archive is there, or count() when none is below it.
    qint64 nextArchiveFrom(qint64 from) const;

    // Archives and signatures at or beyond the count, in order.
    QStringList beyondCount() const;
    // The layout's names written in another case than the updater asks for.
    QStringList otherCase() const { return m_otherCase; }
    // Hidden temporaries an interrupted add left behind (".ACTUALIZACION3.zip.tmp",
    // ".ACTUALIZACION3.zip.index.tmp").
    QStringList leftovers() const { return m_leftovers; }
    static bool isLeftover(const QString &name);

    // The key id the folder's archives are signed with: that of the last signature below the
    // count other than besides', empty when there is none. keyFrom() then names the archive
    // index whose signature gave it.
    QByteArray signingKeyId(qint64 besides = -1) const;
    qint64 keyFrom() const { return m_keyFrom; }

    // Success when Num.txt and the files agree: every archive and signature below the count
    // there, none at or beyond it, no name in another case. Otherwise what was found and what to
    // do, for an operator about to publish.
    Outcome agreement() const;

private:
    // Up to most names of files missing below the count, and how many are missing in all.
    QStringList missingBelow(int most, qint64 *missing) const;

    QString m_path;
    bool m_hasCount = false;
    qint64 m_count = 0;
    std::set<qint64> m_archives;
    std::set<qint64> m_signatures;
    QStringList m_otherCase;
    QStringList m_leftovers;
    mutable qint64 m_keyFrom = -1;
};
