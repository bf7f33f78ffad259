#pragma once

#include "update/UpdatePlan.h"

#include <QHash>

// Every missing update's archive, whole, in ascending order: later updates build on earlier
// ones, and the counter must count exactly what is installed.
class WholeArchives : public UpdatePlan
{
public:
    // local: the count installed; remote: the count the server publishes; removals: what the
    // updates whose signed index is known take away.
    WholeArchives(double local, double remote,
                  QHash<double, QList<ArchiveIndex::Removal>> removals = {});

    std::optional<PlanItem> next(const PlanItem *previous) const override;

private:
    double m_first;
    double m_last;
    QHash<double, QList<ArchiveIndex::Removal>> m_removals;
};
