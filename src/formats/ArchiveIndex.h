#pragma once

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

        bool operator==(const Entry &other) const;
        // A folder's entry: its name ends in a separator, "/" or the "\\" Windows tools write.
        bool isFolder() const { return storedName.endsWith('/') || storedName.endsWith('\\'); }
    };

    ArchiveIndex() = default;
    ArchiveIndex(qint64 archiveSize, QByteArray archiveHash, QList<Entry> entries);

    qint64 archiveSize() const { return m_archiveSize; }
    const QByteArray &archiveHash() const { return m_archiveHash; }
    const QList<Entry> &entries() const { return m_entries; }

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
};
