#pragma once

#include "LoopbackHttpServer.h"
#include "TempFolder.h"
#include "formats/ArchiveIndex.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

struct UpdateRig;

// A history shaped as a living game publishes it, each archive with its signed index beside it
// (built by the operator's tool, signed by the test-side signer): the big pack replaced each
// time, a map added, the patch note rewritten. Even updates stored, odd ones deflated with data
// descriptors, as streaming tools write them.
struct IndexedHistory
{
    static constexpr int kUpdates = 4;

    static QList<QPair<QByteArray, QByteArray>> filesOf(int i);
    // The folder as updates 0 .. count-1 leave it.
    static QHash<QString, QByteArray> finalFiles(int count = kUpdates);

    // Serves every update, its signature, its index and the index's signature, then the count;
    // the counter is set to 0 and the server's log cleared. response carries any misbehaviour
    // for the archives.
    void publish(UpdateRig &rig, LoopbackHttpServer::Response response = {});
    // The same for a history of the test's own making.
    void publish(UpdateRig &rig, const QList<QByteArray> &history,
                 LoopbackHttpServer::Response response = {});
    // Hides every index, so that the updates come whole, one by one.
    void hideIndices(UpdateRig &rig) const;

    QByteArray archive(int i) const { return archives.value(i); }

    // Whether the indices cut the stored files in chunks, as a publisher of chunks writes them.
    bool chunks = false;
    // What an update's index says it removes (indices in chunks only), by update.
    QHash<int, QList<ArchiveIndex::Removal>> removals;

    TempFolder work;
    QList<QByteArray> archives;
    QHash<QByteArray, QByteArray> served; // the indices and their signatures, by server path
    QHash<QByteArray, qint64> newestSpan; // each stored name's span in its last writer
    qint64 newestSpanBytes = 0;
};
