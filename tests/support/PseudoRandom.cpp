/*
 * Fills a buffer with the top bytes of a linear congruential generator's successive states.
 */
#include "PseudoRandom.h"

QByteArray pseudoRandom(int size, char seed)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 state = 12345u + quint32(quint8(seed));
    for (char &c : out) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    return out;
}
