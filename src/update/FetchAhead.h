#pragma once

#include "update/UpdatePlan.h"

#include <QString>

#include <memory>

class Transfer;
class UpdateFetch;
class UpdateSource;

// The line never waits for an install: while one item installs, the next one's bytes travel.
// One item ahead, never more; a fetch that stopped to leave the install its room is started
// again when its turn comes.
class FetchAhead
{
public:
    FetchAhead(UpdateSource &source, Transfer &transfer, QString folder);
    ~FetchAhead();

    // The fetch for item, started: the one ahead when it is item's and still good, else a new
    // one once the line is free. Null when no server is configured.
    std::unique_ptr<UpdateFetch> take(const PlanItem &item);
    // Starts item's fetch ahead of its turn, unless one is ahead already.
    void start(const PlanItem &item);
    // The install it gave way to is done: it is started afresh at its turn.
    void forgetIfGaveWay();
    // No longer wanted: it stops and keeps its whole pieces for the next run.
    void cancel();
    // Begun under settings that have changed since: it stops, keeping its whole pieces, and
    // begins again at its turn.
    void restart();

private:
    std::unique_ptr<UpdateFetch> begin(const PlanItem &item);
    void waitWhileTransferBusy();

    UpdateSource &m_source;
    Transfer &m_transfer;
    QString m_folder;
    std::unique_ptr<UpdateFetch> m_ahead;
    double m_aheadIndex = -1;
};
