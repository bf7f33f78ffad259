#pragma once

#include "install/SpanInstall.h"
#include "net/RangeFetch.h"
#include "update/FinalState.h"
#include "util/EventLog.h"
#include "util/Outcome.h"

#include <QMap>
#include <QString>

#include <functional>

class DownloadObserver;
class UpdateSource;

// The spans an install from indices needs, in the counter's folder (KeptSpans): those a run cut
// short left are kept when they still hash to what the index signs, the rest are fetched by range,
// update by update in order, adjacent spans of an archive in one request.
class SpanFetcher
{
public:
    struct Result
    {
        Outcome outcome;
        bool wholeBody = false; // a server answered a range with the whole archive
        double update = 0;      // the update whose spans failed
    };

    SpanFetcher(UpdateSource &source, QString root, EventLog &log);

    // Whether the piece's file stands in the folder at root, cut in chunks its index names: it
    // may then lend some, and costs what it lacks rather than its span.
    static bool mayLend(const QString &root, const FinalState::Piece &piece);
    static QString localPath(const QString &root, const FinalState::Piece &piece);

    // The pieces as an install takes them, each file's span held in the counter's folder; what
    // is kept there and not wanted goes. False when that folder cannot be made.
    bool prepare(const QList<FinalState::Piece> &pieces, QList<SpanInstall::Piece> *install);
    qint64 fetchBytes() const { return m_fetchBytes; }
    qint64 keptBytes() const { return m_keptBytes; }
    // The bytes of the files' chunks their old copies lend: never fetched.
    qint64 lentBytes() const { return m_lentBytes; }

    // announce hears each update just before its first bytes arrive (in order); progress sees
    // the body of the whole fetch begin, advance and end.
    Result fetch(DownloadObserver &progress, const std::function<void(double update)> &announce);

private:
    // The chunks the file's old copy lends, and where the rest are kept once fetched; empty
    // when it lends none (or its index cuts it in none) and the file comes as its span.
    ChunkAssembly::File lentChunks(const FinalState::Piece &piece);

    UpdateSource &m_source;
    QString m_root;
    EventLog &m_log;
    QMap<double, QList<RangeFetch::Piece>> m_toFetch;
    qint64 m_fetchBytes = 0;
    qint64 m_keptBytes = 0;
    qint64 m_lentBytes = 0;
};
