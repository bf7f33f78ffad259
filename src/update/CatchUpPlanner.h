#pragma once

#include "update/UpdatePlan.h"
#include "util/EventLog.h"

#include <memory>

class UpdateSource;

// A returning player's plan: when more than one update is missing and every one of them has a
// signed index, one catch-up item that fetches only the spans the final state needs; otherwise,
// or when those spans would come to most of the archives anyway, every archive whole (and the
// operator's log says why).
class CatchUpPlanner
{
public:
    // Beyond this many missing updates, the indices alone would be a long wait: whole archives.
    static constexpr double kMostUpdates = 1000;
    // Spans over this share of the archives' bytes save too little to be worth the requests.
    static constexpr double kMostOfArchives = 0.8;

    // The plan for a player at count local when the server publishes remote.
    static std::unique_ptr<UpdatePlan> plan(UpdateSource &source, double local, double remote,
                                            EventLog &log);
};
