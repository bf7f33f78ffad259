#include "transfer/extract/UnixLinkField.h"

#include <QBuffer>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer archive(&bytes);
    if (!archive.open(QIODevice::ReadOnly))
        std::abort();
    const auto linked = UnixLinkField::firstLinkedEntry(archive);
    // A name found is one of the archive's own stored names, whatever the offsets claimed.
    if (linked && (linked->size() > 0xFFFF || !bytes.contains(*linked)))
        std::abort();
    return 0;
}
