/*
 * Feeds raw bytes to the last-line reader: a line must come back exactly when the input is
 * non-empty, never longer than it.
 */
#include "util/CounterFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), size);
    const auto line = CounterFile::lastLineOf(bytes);
    if (line.has_value() != !bytes.isEmpty())
        std::abort();
    if (line && line->size() > bytes.size())
        std::abort();
    return 0;
}
