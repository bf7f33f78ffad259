#include "update/WholeArchives.h"

#include <algorithm>
#include <cmath>

UpdatePlan WholeArchives::plan(double local, double remote) const
{
    // A damaged counter (negative, or not whole) must not leave the player stuck on an archive
    // that cannot exist: start from the last whole update it can stand for, and count from there.
    const double first = std::max(0.0, std::floor(local));
    const double last = remote - 1;
    UpdatePlan plan;
    for (double i = first; i <= last; ++i)
        plan.append({PlanItem::Kind::WholeArchive, i, i + 1});
    return plan;
}
