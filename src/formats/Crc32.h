#pragma once

#include <QtGlobal>

#include <cstddef>

// The checksum a ZIP stores for each entry's bytes (CRC-32), kept running over the blocks as they
// come, so that the bytes the library hands over can be held against the value the directory
// gives. zlib's own routine: it runs over every byte of an install and of a publisher's scan,
// beside the inflation, and is about twice as fast as a table walked byte by byte.
class Crc32
{
public:
    void add(const void *bytes, std::size_t size);
    quint32 value() const { return m_value; }

private:
    quint32 m_value = 0;
};
