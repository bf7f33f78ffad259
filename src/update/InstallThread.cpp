/*
 * Runs a job on a worker thread while a local event loop keeps the calling thread answering, and
 * returns the outcome after joining the worker.
 */
#include "update/InstallThread.h"

#include "util/SpaceClaim.h"

#include <QEventLoop>

#include <thread>

namespace InstallThread {

Outcome run(const std::function<Outcome()> &job, SpaceClaim *claim,
            const std::function<void()> &onRoomClaimed, QEventLoop **shown)
{
    QEventLoop loop;
    if (shown)
        *shown = &loop;
    // Sent from the worker: delivered here, on this thread, while the loop runs.
    QMetaObject::Connection claimed;
    if (claim && onRoomClaimed)
        claimed = QObject::connect(claim, &SpaceClaim::claimed, &loop, onRoomClaimed);
    Outcome result;
    std::thread worker([&] {
        result = job();
        // Queued, so that a job ending before exec() begins still stops the loop.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    QObject::disconnect(claimed);
    return result;
}

} // namespace InstallThread
