#include "transfer/extract/Crc32.h"

#include <array>

namespace {

// Eight tables, so that eight bytes go through at a step (slicing by eight): the check runs
// over every byte of an install and of a publisher's scan, beside the inflation.
using Tables = std::array<std::array<quint32, 256>, 8>;

Tables makeTables()
{
    Tables tables{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
        tables[0][i] = value;
    }
    for (quint32 i = 0; i < 256; ++i)
        for (int t = 1; t < 8; ++t)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFFu];
    return tables;
}

} // namespace

void Crc32::add(const void *bytes, std::size_t size)
{
    static const Tables tables = makeTables();
    const auto *at = static_cast<const unsigned char *>(bytes);
    quint32 state = m_state;
    for (; size >= 8; size -= 8, at += 8) {
        const quint32 low = state ^ (quint32(at[0]) | quint32(at[1]) << 8 |
                                     quint32(at[2]) << 16 | quint32(at[3]) << 24);
        state = tables[7][low & 0xFFu] ^ tables[6][(low >> 8) & 0xFFu] ^
                tables[5][(low >> 16) & 0xFFu] ^ tables[4][low >> 24] ^ tables[3][at[4]] ^
                tables[2][at[5]] ^ tables[1][at[6]] ^ tables[0][at[7]];
    }
    for (; size > 0; --size, ++at)
        state = tables[0][(state ^ *at) & 0xFFu] ^ (state >> 8);
    m_state = state;
}
