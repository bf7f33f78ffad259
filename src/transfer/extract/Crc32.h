#pragma once

#include <QtGlobal>

#include <cstddef>

// The checksum a ZIP stores for each entry's bytes (CRC-32, as zlib computes it), kept running
// over the blocks as they come, so that the bytes the library hands over can be held against the
// value the directory gives.
class Crc32
{
public:
    void add(const void *bytes, std::size_t size);
    quint32 value() const { return ~m_state; }

private:
    quint32 m_state = 0xFFFFFFFFu;
};
