#include "update/WholeArchives.h"

#include <algorithm>
#include <cmath>

// A damaged counter (negative, or not whole) must not leave the player stuck on an archive that
// cannot exist: the plan starts from the last whole update it can stand for.
WholeArchives::WholeArchives(double local, double remote,
                             QHash<double, QList<ArchiveIndex::Removal>> removals)
    : m_first(std::max(0.0, std::floor(local))), m_last(remote - 1),
      m_removals(std::move(removals))
{
}

std::optional<PlanItem> WholeArchives::next(const PlanItem *previous) const
{
    const double index = previous ? previous->index + 1 : m_first;
    if (!(index <= m_last))
        return std::nullopt;
    return PlanItem{PlanItem::Kind::WholeArchive, index, index + 1, nullptr,
                    m_removals.value(index)};
}
