#pragma once

#include "update/UpdatePlan.h"

// Every missing update's archive, whole, in ascending order: later updates build on earlier
// ones, and the counter must count exactly what is installed.
class WholeArchives : public UpdatePlanner
{
public:
    UpdatePlan plan(double local, double remote) const override;
};
