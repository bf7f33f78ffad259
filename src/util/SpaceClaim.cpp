/*
 * Keeps the install's remaining bytes in atomics, which its thread changes while the main thread
 * reads.
 */
#include "util/SpaceClaim.h"

#include <algorithm>

void SpaceClaim::makeRoom() const
{
    if (m_roomMaker)
        m_roomMaker();
}

void SpaceClaim::claim(qint64 bytes)
{
    m_bytes.store(std::max<qint64>(0, bytes));
    m_claimed.store(true);
    emit claimed();
}

void SpaceClaim::used(qint64 bytes)
{
    m_bytes.fetch_sub(bytes);
}

void SpaceClaim::release()
{
    m_claimed.store(false);
    m_bytes.store(0);
}

qint64 SpaceClaim::outstanding() const
{
    // More bytes used than claimed leave a negative count, reported as 0.
    return m_claimed.load() ? std::max<qint64>(0, m_bytes.load()) : 0;
}
