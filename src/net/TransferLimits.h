#pragma once

#include <QtGlobal>

#include <chrono>

// How long the program waits on the network, and how much an archive body may take, before it
// gives up.
struct TransferLimits
{
    std::chrono::milliseconds fetchTimeout{30000}; // whole count or signature fetch
    std::chrono::milliseconds stallTimeout{60000}; // no byte of an archive for this long
    // An archive that averages less than lowSpeedRate bytes a second over any lowSpeedWindow
    // fails as stalled: a trickle that never quite stops must not hold the player for days.
    qint64 lowSpeedRate = 1024;
    std::chrono::milliseconds lowSpeedWindow{60000};
    // Where several servers publish the same files: no answer, or no byte, from one of them for
    // this long and the next one is asked instead.
    std::chrono::milliseconds giveWayTimeout{15000};
    // What a download, and an install, must leave free on the game's disk: the counter's
    // rewrite and the player's system never find it full.
    static constexpr qint64 kReservedSpace = qint64(64) << 20;
    qint64 reservedSpace = kReservedSpace;

    // The most an archive may hold when its signature does not give its size, unless the
    // settings say otherwise.
    static constexpr qint64 kDefaultMaxArchiveSize = qint64(4) << 30;
};
