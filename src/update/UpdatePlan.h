#pragma once

#include <QList>
#include <QString>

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

using UpdatePlan = QList<PlanItem>;

// Decides which items a run fetches, from the count installed and the count published.
class UpdatePlanner
{
public:
    virtual ~UpdatePlanner() = default;
    virtual UpdatePlan plan(double local, double remote) const = 0;
};
