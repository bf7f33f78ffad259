#include "formats/ArchiveIndex.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString why;
    const auto index = ArchiveIndex::parse(bytes, &why);
    if (!index) {
        if (why.isEmpty())
            std::abort();
        return 0;
    }
    // One spelling per index: what is accepted is exactly what would be written for it, so the
    // signed bytes and the reading of them cannot part.
    if (index->toText() != bytes)
        std::abort();
    qint64 end = 0;
    for (const ArchiveIndex::Entry &entry : index->entries()) {
        if (entry.offset < end || entry.length <= 0 ||
            entry.offset + entry.length > index->archiveSize() ||
            entry.spanHash.size() != ArchiveIndex::kEntryHashBytes ||
            entry.contentHash.size() != ArchiveIndex::kEntryHashBytes || entry.storedName.isEmpty())
            std::abort();
        end = entry.offset + entry.length;
    }
    return 0;
}
