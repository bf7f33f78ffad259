#include "transfer/extract/Crc32.h"

#include <array>

namespace {

std::array<quint32, 256> makeTable()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
        table[i] = value;
    }
    return table;
}

} // namespace

void Crc32::add(const void *bytes, std::size_t size)
{
    static const std::array<quint32, 256> table = makeTable();
    const auto *at = static_cast<const unsigned char *>(bytes);
    quint32 state = m_state;
    for (std::size_t i = 0; i < size; ++i)
        state = table[(state ^ at[i]) & 0xFFu] ^ (state >> 8);
    m_state = state;
}
