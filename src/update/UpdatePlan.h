#pragma once

#include "formats/ArchiveIndex.h"

#include <QList>

#include <memory>
#include <optional>

class FinalState;

// One thing a run fetches and installs, and the count it brings the counter to once installed:
// an update's whole archive, or a catch-up over several updates (the spans of their archives
// that the last state of the folder needs, installed at once).
struct PlanItem
{
    enum class Kind { WholeArchive, CatchUp };

    Kind kind = Kind::WholeArchive;
    double index = 0;      // the update's index on the server, counting from 0 (a catch-up's first)
    double countAfter = 1; // the counter once this item is installed
    std::shared_ptr<const FinalState> state; // a catch-up's pieces
    // The files a whole archive's update takes away, as its signed index lists them (a
    // catch-up's are its state's).
    QList<ArchiveIndex::Removal> removals;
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
