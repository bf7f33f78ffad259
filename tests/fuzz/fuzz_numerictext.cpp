#include "util/Cp1252.h"
#include "util/NumericText.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = Cp1252::decode(QByteArray(reinterpret_cast<const char *>(data), size));
    const double value = numericValue(text);
    if (std::isnan(value))
        std::abort();
    // A caption written from a value must read back as the same value.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15 &&
        numericValue(textOfNumber(value)) != value)
        std::abort();
    return 0;
}
