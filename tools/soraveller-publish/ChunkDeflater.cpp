/*
 * Compresses into raw deflate and reports how many compressed bytes each chunk took. add feeds
 * input and endChunk flushes; both go through run, which passes zlib's output to the sink until
 * there is no more for that call. A failure clears m_ok, after which add returns false and
 * endChunk -1.
 */
#include "ChunkDeflater.h"

#include <zlib.h>

#include <algorithm>

namespace {

constexpr uInt kOut = 64 * 1024;
// zlib's default level, which `zip` uses too: the published sizes stay near the operator's.
constexpr int kLevel = 6;

} // namespace

ChunkDeflater::ChunkDeflater(Sink sink)
    : m_stream(std::make_unique<z_stream_s>()), m_sink(std::move(sink))
{
    *m_stream = {};
    // Negative window bits mean no zlib header or trailer, the form a ZIP entry holds.
    m_ok =
        deflateInit2(m_stream.get(), kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

ChunkDeflater::~ChunkDeflater()
{
    if (m_ok)
        deflateEnd(m_stream.get());
}

bool ChunkDeflater::run(int flush)
{
    char out[kOut];
    for (;;) {
        m_stream->next_out = reinterpret_cast<Bytef *>(out);
        m_stream->avail_out = kOut;
        const int status = deflate(m_stream.get(), flush);
        if (status == Z_STREAM_ERROR)
            return m_ok = false;
        const qint64 made = qint64(kOut - m_stream->avail_out);
        if (made > 0 && !m_sink(out, made))
            return m_ok = false;
        m_written += made;
        // Done once zlib has taken all the input and, for a flush, had room to spare.
        if (flush == Z_FINISH ? status == Z_STREAM_END
                              : m_stream->avail_in == 0 && m_stream->avail_out != 0)
            return true;
        if (status == Z_BUF_ERROR && made == 0)
            return m_ok = false;
    }
}

bool ChunkDeflater::add(const char *data, qint64 size)
{
    while (m_ok && size > 0) {
        // avail_in is a uInt, so input goes in by steps of at most 1 GiB.
        const uInt step = uInt(std::min<qint64>(size, 1 << 30));
        m_stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream->avail_in = step;
        if (!run(Z_NO_FLUSH))
            return false;
        data += step;
        size -= step;
    }
    return m_ok;
}

qint64 ChunkDeflater::endChunk(bool last)
{
    m_stream->next_in = nullptr;
    m_stream->avail_in = 0;
    if (!m_ok || !run(last ? Z_FINISH : Z_FULL_FLUSH))
        return -1;
    // The flush has pushed out all pending output, so the difference is this chunk alone: 5000
    // written with a start of 3200 gives 1800.
    const qint64 length = m_written - m_chunkStart;
    m_chunkStart = m_written;
    return length;
}
