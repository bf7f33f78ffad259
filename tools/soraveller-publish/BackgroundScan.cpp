/*
 * Runs the pre-scan on a thread started by the constructor and lets the owner poll it or wait for
 * it. The thread stores its outcome and m_finished together under m_mutex, then wakes wait.
 * bytesRead finds the thread's read count through m_threadId, while m_lastLook and m_lastRead have
 * no lock and so belong to the one thread that calls the methods.
 */
#include "BackgroundScan.h"

#include "Console.h"
#include "install/SafeExtractor.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>


namespace {

// The counter is a file to open and parse: looked at no more often than a progress line redraws.
constexpr std::chrono::milliseconds kLookEvery{100};

} // namespace

BackgroundScan::BackgroundScan(const QString &archivePath)
{
    m_thread = std::thread([this, archivePath] {
        m_threadId = Console::currentThreadId();
        const Outcome scanned =
            SafeExtractor::preScan(archivePath, nullptr, SafeExtractor::Depth::Full);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = scanned;
        m_finished = true;
        m_ended.notify_all();
    });
}

BackgroundScan::~BackgroundScan()
{
    // The scan cannot be cancelled, so this blocks until it ends; the thread writes to members
    // that must outlive it.
    m_thread.join();
}

qint64 BackgroundScan::bytesRead(qint64 size)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finished)
            return size;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastLook >= kLookEvery) {
        m_lastLook = now;
        m_lastRead = Console::threadBytesRead(m_threadId);
    }
    return m_lastRead < 0 ? -1 : std::min(m_lastRead, size);
}

qint64 BackgroundScan::alongWith(qint64 otherRead, qint64 size)
{
    const qint64 read = bytesRead(size);
    return read < 0 ? otherRead : std::min(otherRead, read);
}

bool BackgroundScan::refused()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished && !m_outcome.ok();
}

Outcome BackgroundScan::wait(qint64 size, const std::function<void(qint64)> &advanced)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_ended.wait_for(lock, kLookEvery, [this] { return m_finished; })) {
        if (!advanced)
            continue;
        // bytesRead takes the same mutex, which is not recursive, so holding it here would
        // deadlock.
        lock.unlock();
        advanced(std::max<qint64>(0, bytesRead(size)));
        lock.lock();
    }
    return m_outcome;
}
