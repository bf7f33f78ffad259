/*
 * Splits the input into a position, a separator and a text, and checks that the extracted field is
 * no longer than the text and free of the separator.
 */
#include "util/Cp1252.h"
#include "util/ReadField.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    // Low byte first: FF FF gives -1, so negative values are tried too.
    const qint16 pos = qint16(data[0] | (data[1] << 8));
    const qint16 separator = qint16(data[2] | (data[3] << 8));
    const QString text =
        Cp1252::decode(QByteArray(reinterpret_cast<const char *>(data + 4), size - 4));
    const QString field = ReadField(pos, text, separator);
    if (field.size() > text.size())
        std::abort();
    if (separator >= 0 && separator <= 255 && field.contains(Cp1252::charFor(separator)))
        std::abort();
    return 0;
}
