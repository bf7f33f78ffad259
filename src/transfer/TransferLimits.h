#pragma once

#include <chrono>

// How long the program waits on the network before it gives up.
struct TransferLimits
{
    std::chrono::milliseconds fetchTimeout{30000}; // whole count or signature fetch
    std::chrono::milliseconds stallTimeout{60000}; // no byte of an archive for this long
};
