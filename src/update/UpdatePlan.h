#pragma once

#include <optional>

// One thing a run fetches and installs, and the count it brings the counter to once installed.
// Today every item is an update's whole archive; a plan of other items (parts of archives for a
// long catch-up, files to repair) runs through the same sequence.
struct PlanItem
{
    enum class Kind { WholeArchive };

    Kind kind = Kind::WholeArchive;
    double index = 0;      // the update's index on the server, counting from 0
    double countAfter = 1; // the counter once this item is installed
};

// Which items a run fetches, in order. Handed out one at a time: a count the server publishes may
// lie far beyond what any run reaches (a damaged Num.txt), and a run stops at the first item that
// fails.
class UpdatePlan
{
public:
    virtual ~UpdatePlan() = default;
    // The item after previous (nullptr: the first one); nothing once the plan is done.
    virtual std::optional<PlanItem> next(const PlanItem *previous) const = 0;
};
