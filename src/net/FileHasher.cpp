/*
 * Hashes a file on a second thread while another is still writing it. grownTo() and finish() only
 * raise a target length and wake run(), which reads towards it in chunks and delivers the digest
 * once it has caught up and a callback is set. The mutex guards target, progress, flags and
 * callback, but is released while reading and hashing.
 */
#include "net/FileHasher.h"

#include "formats/Blake2bStream.h"
#include "util/Platform.h"

#include <algorithm>

namespace {
constexpr qint64 kChunk = 1 << 20;
}

FileHasher::FileHasher(const QString &path)
{
    // Only the hashing thread reads through this handle once it has started.
    m_failed = !Platform::openOwnFile(m_file, path, Platform::OwnFileAccess::Read);
    m_thread = std::thread(&FileHasher::run, this);
}

FileHasher::~FileHasher()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    // run() tests m_stop before taking more work, so this waits for the chunk under way at most,
    // plus any callback being run.
    m_thread.join();
}

void FileHasher::grownTo(qint64 size)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_target = std::max(m_target, size);
    }
    m_changed.notify_all();
}

void FileHasher::finish(qint64 size, std::function<void(const QByteArray &)> done)
{
    bool failed = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // run() sets m_failed and takes m_done under one lock, so a failure is reported either
        // there or here, not twice.
        failed = m_failed;
        if (!failed) {
            m_target = std::max(m_target, size);
            m_done = std::move(done);
        }
    }
    m_changed.notify_all();
    if (failed)
        done(QByteArray()); // the thread has ended already
}

void FileHasher::run()
{
    Blake2bStream hash;
    QByteArray chunk(kChunk, Qt::Uninitialized);
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deliver = [&](const QByteArray &digest) {
        std::function<void(const QByteArray &)> done = std::exchange(m_done, {});
        lock.unlock();
        if (done)
            done(digest);
    };
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_hashed < m_target || m_done; });
        if (m_stop)
            return;
        if (m_hashed < m_target) {
            const qint64 want = std::min(kChunk, m_target - m_hashed);
            const qint64 at = m_hashed;
            lock.unlock(); // the download goes on while this chunk is read and hashed
            // A short read is fine, since m_hashed advances by got and the loop asks for the rest.
            const qint64 got = m_file.seek(at) ? m_file.read(chunk.data(), want) : -1;
            if (got > 0)
                hash.add(chunk.constData(), got);
            lock.lock();
            if (got <= 0) {
                // A finish asked later learns it from m_failed.
                m_failed = true;
                return deliver(QByteArray());
            }
            m_hashed += got;
        } else {
            return deliver(hash.finish());
        }
    }
}
