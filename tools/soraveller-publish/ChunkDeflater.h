#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

struct z_stream_s;

// Raw deflate whose output is cut where the chunks end: at each end a full flush, so the
// compressed bytes of every chunk inflate on their own, from a fresh inflater that has seen
// nothing before them; the last chunk ends the stream. A player that fetches one chunk's bytes
// by range needs nothing else of the entry. The cost is the history deflate loses at each
// boundary, about one percent at chunks of 64 KiB.
class ChunkDeflater
{
public:
    // Receives the compressed bytes as they are made; false stops the deflater.
    using Sink = std::function<bool(const char *data, qint64 size)>;

    explicit ChunkDeflater(Sink sink);
    ~ChunkDeflater();
    ChunkDeflater(const ChunkDeflater &) = delete;
    ChunkDeflater &operator=(const ChunkDeflater &) = delete;

    bool add(const char *data, qint64 size);
    // Ends the current chunk; last ends the stream with it. The chunk's compressed length, or
    // -1 when zlib or the sink failed.
    qint64 endChunk(bool last);

private:
    bool run(int flush);

    std::unique_ptr<z_stream_s> m_stream;
    Sink m_sink;
    bool m_ok = false;
    qint64 m_written = 0;    // compressed bytes handed to the sink
    qint64 m_chunkStart = 0; // m_written when the chunk began
};
