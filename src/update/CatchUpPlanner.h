#pragma once

#include "update/UpdatePlan.h"
#include "util/EventLog.h"

#include <QString>

#include <memory>

class UpdateSource;

// A player's plan: when every missing update has a signed index, one catch-up item that fetches
// only what the final state needs and the folder lacks (the spans of new files, the changed
// chunks of files in place); otherwise, or when that would come to most of the archives anyway,
// every archive whole (and the operator's log says why).
class CatchUpPlanner
{
public:
    // Beyond this many missing updates, the indices alone would be a long wait: whole archives.
    static constexpr double kMostUpdates = 1000;
    // Spans over this share of the archives' bytes save too little to be worth the requests.
    static constexpr double kMostOfArchives = 0.8;

    // The plan for a player at count local when the server publishes remote, in the game
    // folder root.
    static std::unique_ptr<UpdatePlan> plan(UpdateSource &source, double local, double remote,
                                            const QString &root, EventLog &log);
};
