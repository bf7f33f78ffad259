#include "update/SignedIndices.h"

#include "formats/ArchiveIndex.h"
#include "source/ServerLayout.h"
#include "source/UpdateSource.h"

namespace SignedIndices {

std::optional<QList<FinalState::Update>> fetch(UpdateSource &source, double first, double last,
                                               Missing *missing)
{
    QList<FinalState::Update> updates;
    for (double index = first; index <= last; ++index) {
        const QString name = ServerLayout::indexName(ServerLayout::archiveName(index));
        const FetchResult fetched = source.signedFile(name, ArchiveIndex::kMaxBytes);
        if (!fetched.outcome.ok()) {
            *missing = {index, name, fetched.outcome.message, false};
            return std::nullopt;
        }
        QString unreadable;
        const auto parsed = ArchiveIndex::parse(fetched.body, &unreadable);
        if (!parsed) {
            *missing = {index, name, unreadable, true};
            return std::nullopt;
        }
        updates.append({index, *parsed});
    }
    return updates;
}

} // namespace SignedIndices
