#include "formats/Crc32.h"

#include <zlib.h>

void Crc32::add(const void *bytes, std::size_t size)
{
    // zlib reads a null buffer as a request for the starting value: an empty block is a no-op.
    if (size == 0)
        return;
    m_value = quint32(crc32_z(m_value, static_cast<const Bytef *>(bytes), z_size_t(size)));
}
