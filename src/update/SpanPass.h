#pragma once

#include "update/FinalState.h"
#include "update/Services.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>

#include <functional>

class DownloadObserver;
class SpaceClaim;
class UpdateSource;

// One pass over spans of the signed final state, as a catch-up and a repair both make it: the
// spans the pieces need are held in the counter's folder (those a pass cut short kept are used
// again once they verify), judged by the rules a whole archive is held to, the room for them and
// for the staged files measured, then fetched by range, checked as they arrive, and every file
// staged and placed at once. Whole or nothing: until the pass places, the folder holds what it
// held (or, after a kill while placing, files the next run places again).
class SpanPass
{
public:
    enum class Ending {
        Placed,        // every file staged and placed; the spans stay until removeKept()
        Refused,       // nothing staged or kept: these pieces cannot come by range here (a
                       // rule, the room, a server that serves no ranges or never the signed bytes)
        FetchFailed,   // the spans verified so far stay for the next run
        InstallFailed, // nothing placed
    };
    struct Result
    {
        Ending ending = Ending::Placed;
        Outcome outcome;
        double update = 0; // where a fetch failed: the update whose spans did not come
    };
    // Runs a job on the install's thread while the window keeps answering.
    using OnWorker = std::function<Outcome(const std::function<Outcome()> &job)>;
    struct Steps
    {
        DownloadObserver &progress;               // the body of the whole fetch
        std::function<void(double update)> announce; // each update just before its first bytes
        std::function<void()> installing;         // the spans are all here, staging begins
        OnWorker onWorker;
        // The most bytes the pieces may cost before whole archives are the better way; -1: any.
        qint64 mostBytes = -1;
        // The files the updates take away, once every piece is placed.
        QList<ArchiveIndex::Removal> removals;
    };

    // logName starts the pass's lines in the operator's log ("catch-up", "repair").
    SpanPass(UpdateSource &source, Services &services, SpaceClaim &claim, QString logName);

    Result run(const QList<FinalState::Piece> &pieces, const Steps &steps);

    // Once what the pass placed is counted (or needs no count), its spans have served.
    static void removeKept(const QString &root);

private:
    UpdateSource &m_source;
    Services &m_services;
    SpaceClaim &m_claim;
    QString m_logName;
};
