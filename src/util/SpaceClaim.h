#pragma once

#include <QObject>
#include <QtGlobal>

#include <atomic>
#include <functional>

// The room an install still needs on the game's disk, shared with the downloads that run beside
// it: they leave that room free on top of their own floor, and give way rather than take it. An
// install short of room may first have files that only later updates need removed (the room
// maker). The install claims from its own thread; everything else happens on the main thread.
class SpaceClaim : public QObject
{
    Q_OBJECT

public:
    using RoomMaker = std::function<void()>;

    // Set only while no install runs.
    void setRoomMaker(RoomMaker maker) { m_roomMaker = std::move(maker); }
    void makeRoom() const;

    // Before the install writes: it will take bytes more than the disk holds now.
    void claim(qint64 bytes);
    // The install has written bytes of what it claimed.
    void used(qint64 bytes);
    // The install has ended, well or not.
    void release();

    // What the install will still take; 0 when none runs.
    qint64 outstanding() const;
    bool isClaimed() const { return m_claimed.load(); }

signals:
    // Sent from the install's thread once its room is claimed: downloads may start beside it.
    void claimed();

private:
    std::atomic<qint64> m_bytes{0};
    std::atomic<bool> m_claimed{false};
    RoomMaker m_roomMaker;
};
