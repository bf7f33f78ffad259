#include "formats/ZipDirectory.h"

#include <QBuffer>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer archive(&bytes);
    if (!archive.open(QIODevice::ReadOnly))
        std::abort();
    const ZipDirectory::Facts facts = ZipDirectory::read(archive);
    // Every name found is one of the archive's own stored names, whatever the offsets claimed,
    // and every mode is permission bits only.
    if (facts.linkedEntry && (facts.linkedEntry->size() > 0xFFFF || !bytes.contains(*facts.linkedEntry)))
        std::abort();
    for (auto it = facts.unixModes.cbegin(); it != facts.unixModes.cend(); ++it) {
        if (it.key().size() > 0xFFFF || !bytes.contains(it.key()) || (it.value() & ~07777u) != 0)
            std::abort();
    }
    return 0;
}
