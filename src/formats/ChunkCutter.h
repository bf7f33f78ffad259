#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <optional>

class QIODevice;

// Cuts a stream of bytes into chunks at points chosen by the bytes themselves (a gear rolling
// hash with normalized chunking: a stricter mask before the average size, a looser one after),
// so that an insertion or a removal moves the boundaries only in its neighbourhood and the rest
// of a changed file still cuts into the chunks it had. The publisher cuts every file it indexes
// with it and the player cuts its own copy with the very same table and masks: the two must
// find the same boundaries in the same bytes, on every system, for ever.
//
// Streaming: the cutter holds a few numbers, never the bytes, so a file of any size is cut in
// the memory of the blocks it is read in.
class ChunkCutter
{
public:
    struct Parameters
    {
        int minSize = 16 * 1024;
        int averageSize = 64 * 1024;
        int maxSize = 256 * 1024;

        bool operator==(const Parameters &other) const
        {
            return minSize == other.minSize && averageSize == other.averageSize &&
                   maxSize == other.maxSize;
        }
    };
    struct Piece
    {
        qint64 offset = 0;
        qint64 size = 0;
        QByteArray hash; // BLAKE2b-256 of the bytes
    };

    // The bounds within which a cutter is defined: the smallest chunk covers the hash's window,
    // the average is a power of two (the masks are its bits), the largest is what a player holds
    // of one chunk in memory.
    static constexpr int kLeastMinSize = 64;
    static constexpr int kMostMaxSize = 16 * 1024 * 1024;
    static bool valid(const Parameters &parameters);

    // Parameters outside valid() are brought within it; a cutter always cuts.
    explicit ChunkCutter(Parameters parameters);

    const Parameters &parameters() const { return m_parameters; }

    // Takes the bytes that follow those given before. Answers how many of them, from the first,
    // end the current chunk: a boundary lies after that many bytes, and the next chunk begins
    // with the rest, which the caller hands in again. -1 when the chunk goes on past them.
    qint64 boundaryIn(const char *data, qint64 size);
    // The bytes of the chunk begun and not yet ended: at the stream's end, the last chunk.
    qint64 pending() const { return m_length; }
    // Forget the chunk begun: the next byte starts a chunk.
    void restart();

    // Cuts a whole device from its current position to its end; nothing when it cannot be read
    // to its end.
    static std::optional<QList<Piece>> cut(QIODevice &device, const Parameters &parameters);

private:
    Parameters m_parameters;
    quint64 m_strictMask = 0; // before the average size: cuts less often
    quint64 m_looseMask = 0;  // after it: cuts more often
    qint64 m_hashFrom = 0;    // the chunk's length at which the hash starts rolling
    qint64 m_length = 0;      // of the current chunk so far
    quint64 m_hash = 0;
};
