/*
 * Checks one chunk's bytes as they arrive, in pieces of whatever length the caller has. Stored
 * bytes go straight from add to out; deflated ones pass through the inflater and reach out a
 * buffer at a time, so size, hash and taker all concern the uncompressed bytes. A refusal sets
 * m_failed, which sticks: add and finish then answer false. The hash is compared only in finish,
 * so a taker sees bytes before they are known to match.
 */
#include "formats/ChunkBytes.h"

#include "formats/Blake2bStream.h"

#include <zlib.h>

namespace {

constexpr int kHashBytes = 32; // BLAKE2b-256, as the index gives each chunk
constexpr qint64 kOutBlock = 64 * 1024;

} // namespace

ChunkBytes::ChunkBytes(QByteArray hash, qint64 size, bool deflated, Take take)
    : m_hash(std::move(hash)), m_size(size), m_take(std::move(take)),
      m_hasher(std::make_unique<Blake2bStream>(kHashBytes))
{
    if (!deflated)
        return;
    m_inflater = std::make_unique<z_stream_s>();
    *m_inflater = {};
    // Raw deflate: a chunk's bytes carry no zlib or gzip wrapper.
    if (inflateInit2(m_inflater.get(), -MAX_WBITS) != Z_OK) {
        // A null inflater keeps the destructor from ending a stream that never began; m_failed
        // keeps add from then taking the bytes for stored ones.
        m_inflater.reset();
        m_failed = true;
    }
}

ChunkBytes::~ChunkBytes()
{
    if (m_inflater)
        inflateEnd(m_inflater.get());
}

bool ChunkBytes::out(const char *data, qint64 size)
{
    // Counted before the test, so a block that overshoots is neither hashed nor handed on: with
    // m_size 100 and 90 bytes out, a block of 20 is refused whole.
    m_out += size;
    if (m_out > m_size)
        return false;
    m_hasher->add(data, size);
    return !m_take || m_take(data, size);
}

bool ChunkBytes::add(const char *data, qint64 size)
{
    if (m_failed)
        return false;
    if (!m_inflater) {
        m_failed = !out(data, size);
        return !m_failed;
    }
    char buffer[kOutBlock];
    while (size > 0) {
        // Bytes after a deflate stream's end belong to no chunk.
        if (m_ended) {
            m_failed = true;
            return false;
        }
        const uInt now = uInt(std::min<qint64>(size, 1 << 30));
        m_inflater->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_inflater->avail_in = now;
        for (;;) {
            m_inflater->next_out = reinterpret_cast<Bytef *>(buffer);
            m_inflater->avail_out = uInt(sizeof buffer);
            const int status = inflate(m_inflater.get(), Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                m_failed = true;
                return false;
            }
            const qint64 produced = qint64(sizeof buffer) - m_inflater->avail_out;
            if (produced > 0 && !out(buffer, produced)) {
                m_failed = true;
                return false;
            }
            if (status == Z_STREAM_END) {
                m_ended = true;
                if (m_inflater->avail_in != 0) {
                    m_failed = true;
                    return false;
                }
                break;
            }
            // A buffer filled to the brim may leave output waiting inside the inflater, so the
            // loop goes round again even with no input left. If nothing was waiting, inflate
            // answers Z_BUF_ERROR with the buffer untouched, and this test ends the loop before
            // the next one takes that for a failure.
            if (m_inflater->avail_in == 0 && m_inflater->avail_out != 0)
                break; // all taken; the rest waits for more bytes
            if (status == Z_BUF_ERROR) {
                m_failed = true; // bytes left that the inflater cannot move on with
                return false;
            }
        }
        data += now;
        size -= now;
    }
    return true;
}

bool ChunkBytes::finish()
{
    // A short chunk shows in the count. m_ended is not asked for, since a stream flushed at the
    // chunk's bounds need not carry an end marker.
    if (m_failed || m_out != m_size)
        return false;
    return m_hasher->finish() == m_hash;
}

bool ChunkBytes::holds(const QByteArray &bytes, const QByteArray &hash, qint64 size,
                       bool deflated, const Take &take)
{
    ChunkBytes chunk(hash, size, deflated, take);
    return chunk.add(bytes.constData(), bytes.size()) && chunk.finish();
}
