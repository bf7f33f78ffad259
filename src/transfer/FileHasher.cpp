/*
 * Computes the BLAKE2b-512 of a file on a thread of its own while the file is still being written.
 * Callers raise m_target as bytes reach the disk, and the worker reads and hashes up to it, then
 * sleeps. finish() sets the last target and blocks until the digest is ready or a read has failed.
 * One mutex guards the shared state, and one condition variable wakes both sides.
 */
#include "transfer/FileHasher.h"

#include "util/Platform.h"

#include <QFile>

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {
constexpr qint64 kChunk = 1 << 20;
}

FileHasher::FileHasher(const QString &path)
{
    m_fd = Platform::openOwnDescriptor(path, Platform::OwnFileAccess::Read);
    m_failed = m_fd < 0;
    m_thread = std::thread(&FileHasher::run, this);
}

FileHasher::~FileHasher()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    // The worker may be inside pread(), so the descriptor is closed only after the join.
    m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileHasher::grownTo(qint64 size)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_target = std::max(m_target, size);
    }
    m_changed.notify_all();
}

QByteArray FileHasher::finish(qint64 size)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_target = std::max(m_target, size);
    m_finishing = true;
    m_changed.notify_all();
    // For an empty file m_hashed >= m_target holds from the start, so the digest is awaited too.
    m_changed.wait(lock, [this] { return m_failed || (m_hashed >= m_target && !m_digest.isEmpty()); });
    return m_failed ? QByteArray() : m_digest;
}

void FileHasher::run()
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> chunk(kChunk);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] {
            return m_stop || m_failed || m_hashed < m_target || (m_finishing && m_digest.isEmpty());
        });
        if (m_stop || m_failed)
            return;
        if (m_hashed < m_target) {
            // With 2,097,152 of 2,500,000 bytes hashed, this asks for the remaining 402,848. A
            // short read is no failure: the next round goes on from the new m_hashed.
            const qint64 want = std::min(kChunk, m_target - m_hashed);
            const qint64 at = m_hashed;
            lock.unlock(); // the download goes on while this chunk is read and hashed
            const ssize_t got = ::pread(m_fd, chunk.data(), size_t(want), at);
            if (got > 0)
                crypto_generichash_update(&state, chunk.data(), size_t(got));
            lock.lock();
            // Zero means the file ends before the size announced, which fails the hash just as a
            // read error does.
            if (got <= 0) {
                m_failed = true;
                m_changed.notify_all();
                return;
            }
            m_hashed += got;
        } else if (m_finishing) {
            m_digest.resize(crypto_generichash_BYTES_MAX);
            crypto_generichash_final(&state, reinterpret_cast<unsigned char *>(m_digest.data()),
                                     crypto_generichash_BYTES_MAX);
            m_changed.notify_all();
        }
    }
}
