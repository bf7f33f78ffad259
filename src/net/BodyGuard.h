#pragma once

#include "net/TransferLimits.h"
#include "util/Outcome.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

// The bounds one archive body is held to while it arrives: its size (the signed size once known,
// else the configured most), the free space the disk must keep, and the least speed. Anyone on
// the path of a plain-HTTP download can send a body without end; none of them may fill the disk.
class SpaceClaim;

class BodyGuard : public QObject
{
    Q_OBJECT

public:
    BodyGuard(TransferLimits limits, QString folder, QObject *parent = nullptr);

    void setMaxSize(qint64 bytes) { m_maxSize = bytes; }
    // The install that may run beside this download: its room is left free too.
    void leaveRoomFor(const SpaceClaim *claim) { m_claim = claim; }
    // Whether the last refusal for space was for an install's sake.
    bool gaveWay() const { return m_gaveWay; }
    qint64 maxSize() const { return m_maxSize; }

    // Whether a file that would hold total bytes stays within the size bound.
    Outcome checkSize(double total) const;
    // Before the body: have received bytes, the server promises total (negative: unknown).
    Outcome admit(qint64 received, double total);
    // Before a write of size bytes that makes the file total bytes long.
    Outcome allowWrite(qint64 total, qint64 size);

    // The speed watch: from the request on, bytes as they arrive.
    void startWatch();
    void arrived(qint64 bytes);
    void stopWatch();

signals:
    void tooSlow();

private:
    Outcome checkSpace(qint64 current, qint64 more);
    void sample();

    TransferLimits m_limits;
    QString m_folder;
    qint64 m_maxSize = -1;     // negative: no bound
    qint64 m_spaceUntil = -1;  // writes up to this length need no new look at the free space
    const SpaceClaim *m_claim = nullptr;
    bool m_gaveWay = false;
    qint64 m_arrived = 0;
    QList<qint64> m_samples; // m_arrived at each tick, the newest last
    QTimer m_tick;
};
