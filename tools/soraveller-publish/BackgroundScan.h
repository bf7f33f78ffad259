#pragma once

#include "util/Outcome.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The updater's pre-scan of an archive, to its last byte and checksum, on a thread of its own:
// it reads through libarchive while the caller copies or hashes the same file, so the two
// passes share the disk's reads and the time. How far it has got is the thread's own count of
// bytes read, which Linux keeps for every thread; the scan itself has no way to tell.
class BackgroundScan
{
public:
    explicit BackgroundScan(const QString &archivePath);
    ~BackgroundScan();
    BackgroundScan(const BackgroundScan &) = delete;
    BackgroundScan &operator=(const BackgroundScan &) = delete;

    // Bytes of the archive read so far, at most size; size once the scan has ended; -1 while
    // the system does not tell.
    qint64 bytesRead(qint64 size);
    // How far the scan and another reader of the same file have both got: the slower of the
    // two, or the other alone while the system does not tell.
    qint64 alongWith(qint64 otherRead, qint64 size);
    // Whether it has ended with a refusal, without waiting: a copy of an archive that will be
    // refused need not go on.
    bool refused();
    // Waits for the end and gives the pre-scan's outcome; advanced hears the bytes read a few
    // times a second meanwhile.
    Outcome wait(qint64 size, const std::function<void(qint64)> &advanced = {});

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_finished = false;
    Outcome m_outcome;
    std::atomic<long> m_threadId{0};
    qint64 m_lastRead = -1;
    std::chrono::steady_clock::time_point m_lastLook{};
    std::thread m_thread;
};
