#pragma once

#include "formats/ChunkCutter.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QIODevice;

// The signed index of one archive: each entry's stored name, its span in the archive (local
// header, data and any data descriptor), how it is stored, and BLAKE2b-256 hashes of the span
// and of the entry's uncompressed bytes; and the whole archive's size and BLAKE2b-512. With it a
// player can fetch, check and install one entry without the rest of the archive.
//
// Version 2 adds what a player needs to fetch only the changed part of a changed file: the
// cutter's parameters, and for each file stored or deflated its content-defined chunks in order
// (each one's uncompressed and compressed length and BLAKE2b-256); the publisher deflates each
// chunk so that its compressed bytes inflate on their own. Offsets are implied by the chunks
// tiling the entry. It also carries the paths a later update removes (the removals). Version 1,
// which published releases have, is still read; it has neither.
//
// The text comes from the network: parse() answers any byte sequence with an index or a clean
// refusal, and only the one canonical spelling of an index is accepted, so that what was signed
// and what is read cannot differ in a way the signature does not see.
class ArchiveIndex
{
public:
    // What a hostile server can make the player hold for one index.
    static constexpr qint64 kMaxBytes = 32 * 1024 * 1024;
    static constexpr int kEntryHashBytes = 32; // BLAKE2b-256
    static constexpr int kArchiveHashBytes = 64; // BLAKE2b-512, as a signature's prehash
    static constexpr int kNoMode = -1;

    struct Chunk
    {
        qint64 size = 0;           // of its uncompressed bytes
        qint64 compressedSize = 0; // the bytes of the entry's data that hold it; size when stored
        QByteArray hash;           // BLAKE2b-256 of the uncompressed bytes

        bool operator==(const Chunk &other) const
        {
            return size == other.size && compressedSize == other.compressedSize &&
                   hash == other.hash;
        }
    };

    // A path a later update removes, with the BLAKE2b-256 of each content updates wrote there:
    // a file that holds none of them is the player's own and stays.
    struct Removal
    {
        QByteArray path;
        QList<QByteArray> contentHashes; // ascending, no two alike

        bool operator==(const Removal &other) const
        {
            return path == other.path && contentHashes == other.contentHashes;
        }
    };

    struct Entry
    {
        QByteArray storedName; // the name's bytes as the archive stores them
        qint64 offset = 0;     // of the local header, from the archive's first byte
        qint64 length = 0;     // local header, data and descriptor
        quint16 method = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        quint32 crc = 0;
        int mode = kNoMode;     // the Unix permission bits, when a Unix system made the entry
        QByteArray spanHash;    // of the span's bytes
        QByteArray contentHash; // of the uncompressed bytes
        QList<Chunk> chunks;    // in order; empty in a version 1 index and for folders
        // The local header's bytes before the data, where the chunks' bytes begin: a version 2
        // index gives it; 0 in a version 1 index, which does not.
        qint64 headerLength = 0;
        qint64 dataOffset() const { return headerLength > 0 ? offset + headerLength : -1; }

        bool operator==(const Entry &other) const;
        // A folder's entry: its name ends in a separator, "/" or the "\\" Windows tools write.
        bool isFolder() const { return storedName.endsWith('/') || storedName.endsWith('\\'); }
        // Whether a version 2 index cuts the entry into chunks: a file with bytes, stored or
        // deflated (the methods whose data a chunk can be a range of).
        bool isChunked() const { return !isFolder() && size > 0 && (method == 0 || method == 8); }
    };

    ArchiveIndex() = default;
    ArchiveIndex(qint64 archiveSize, QByteArray archiveHash, QList<Entry> entries);
    // A version 2 index: cut with these parameters, with these removals.
    ArchiveIndex(qint64 archiveSize, QByteArray archiveHash, QList<Entry> entries,
                 ChunkCutter::Parameters cutting, QList<Removal> removals = {});

    qint64 archiveSize() const { return m_archiveSize; }
    const QByteArray &archiveHash() const { return m_archiveHash; }
    const QList<Entry> &entries() const { return m_entries; }
    // The cutter's parameters; nothing for a version 1 index.
    std::optional<ChunkCutter::Parameters> cutting() const { return m_cutting; }
    const QList<Removal> &removals() const { return m_removals; }

    // The most a chunk's compressed bytes may exceed its own: deflate's stored and fixed-code
    // blocks with their headers and the flush that ends the chunk.
    static qint64 mostCompressed(qint64 size) { return size + size / 8 + 64; }

    // The index, or why these bytes are none.
    static std::optional<ArchiveIndex> parse(const QByteArray &text, QString *why);
    QByteArray toText() const;

    // One entry's span as it arrived: its length, its hash and its local header.
    static Outcome checkSpan(const Entry &entry, const QByteArray &span);
    // The archive at path is the one indexed: its size and hash, and each span's hash and local
    // header, in one pass over it.
    Outcome checkArchive(const QString &path) const;

    // The hashes of one pass over an archive: the whole, and the span of each entry given (in
    // order of offset); the heads hold each span's first bytes, as far as its local header and
    // stored name go. Nothing when the device cannot be read to its end.
    struct Pass
    {
        QByteArray archiveHash;
        QList<QByteArray> spanHashes;
        QList<QByteArray> heads;
    };
    static std::optional<Pass> hashSpans(QIODevice &archive, const QList<Entry> &entries);

    static QByteArray entryHash(const QByteArray &bytes);

    // The span's first bytes (at least its local header and stored name) agree with what the
    // index says of its entry.
    static Outcome checkHead(const Entry &entry, const QByteArray &head);
    static constexpr qint64 kLocalHeaderSize = 30;

private:

    qint64 m_archiveSize = 0;
    QByteArray m_archiveHash;
    QList<Entry> m_entries;
    std::optional<ChunkCutter::Parameters> m_cutting;
    QList<Removal> m_removals;
};
