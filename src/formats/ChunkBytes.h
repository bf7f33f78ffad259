#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

struct z_stream_s;

// The bytes of one chunk as the archive holds them, checked as they go by: stored, they hash to
// what the signed index gives; deflated (a stream the publisher flushed at the chunk's bounds),
// they inflate on their own, with no history before them, to exactly the chunk's size and hash.
// Bytes that cannot be right are refused as soon as that shows, whatever a server or a damaged
// disk hands over.
class ChunkBytes
{
public:
    // What the chunk's uncompressed bytes are handed to as they come out; false stops there.
    using Take = std::function<bool(const char *data, qint64 size)>;

    // deflated: the bytes are a raw deflate stream of size bytes; else they are the bytes.
    ChunkBytes(QByteArray hash, qint64 size, bool deflated, Take take = {});
    ~ChunkBytes();
    ChunkBytes(const ChunkBytes &) = delete;
    ChunkBytes &operator=(const ChunkBytes &) = delete;

    // False once the bytes so far cannot be the chunk's (or take refused them).
    bool add(const char *data, qint64 size);
    // Whether all the bytes given are the chunk: its size, its hash, nothing after its end.
    bool finish();

    // A whole chunk at once.
    static bool holds(const QByteArray &bytes, const QByteArray &hash, qint64 size, bool deflated,
                      const Take &take = {});

private:
    bool out(const char *data, qint64 size);

    QByteArray m_hash;
    qint64 m_size;
    qint64 m_out = 0;
    Take m_take;
    std::unique_ptr<z_stream_s> m_inflater; // null for stored bytes
    std::unique_ptr<class Blake2bStream> m_hasher;
    bool m_ended = false;  // the deflate stream said it was complete
    bool m_failed = false;
};
