#include "formats/ChunkCutter.h"

#include "formats/Blake2bStream.h"

#include <QIODevice>

#include <algorithm>
#include <array>
#include <memory>

namespace {

// The gear table: 256 values from SplitMix64 over a fixed seed. Changing the seed or the
// generator changes every boundary every published index holds, so neither ever changes.
constexpr quint64 kGearSeed = 0x536f7261766c6c72ULL;

constexpr std::array<quint64, 256> gearTable()
{
    std::array<quint64, 256> table{};
    quint64 state = kGearSeed;
    for (std::size_t i = 0; i < table.size(); ++i) {
        state += 0x9e3779b97f4a7c15ULL;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        table[i] = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<quint64, 256> kGear = gearTable();

// Each step shifts the hash by one bit, so its top bit has seen the last 64 bytes: the window.
constexpr int kWindow = 64;
// Normalized chunking: the masks are this many bits stricter and looser than the average's.
constexpr int kNormalization = 2;
constexpr qint64 kBlock = 1 << 20;

int bitsOf(int powerOfTwo)
{
    int bits = 0;
    while ((1 << bits) < powerOfTwo)
        ++bits;
    return bits;
}

// A mask of the hash's top bits: those that depend on the whole window.
quint64 topBits(int count)
{
    return count <= 0 ? 0 : ~quint64(0) << (64 - std::min(count, 63));
}

// Rolls the hash over [at, end) and answers the byte just past the first one after which
// (hash & mask) == 0, or null when there is none; hash is then the hash after end.
//
// The plain step, hash = (hash << 1) + gear, is one long chain of dependent additions: each
// byte waits for the one before, and that wait, not the work, bounds the speed. Two bytes at
// a time the chain carries only hash = (hash << 2) + ((g1 << 1) + g2), whose right-hand sum
// needs nothing from the chain, and the hash between the two bytes, (hash << 1) + g1, is
// computed beside it for its test without lengthening the chain. The values are those of the
// plain step, byte by byte (both are arithmetic modulo 2^64), so every byte is tested against
// exactly the hash it always was.
//
// Kept out of line: inlined at both its calls in boundaryIn it ran short of registers and
// measured slower.
Q_NEVER_INLINE const uchar *rollToCut(const uchar *at, const uchar *end, quint64 mask,
                                      quint64 &hash)
{
    quint64 h = hash; // a local, which stays in a register
    // Eight bytes a round: the inner loop unrolls, and the loop's own count and test are paid
    // once per eight bytes rather than per byte.
    for (; end - at >= 8; at += 8) {
        for (int k = 0; k < 8; k += 2) {
            const quint64 g1 = kGear[at[k]];
            const quint64 g2 = kGear[at[k + 1]];
            const quint64 between = (h << 1) + g1;
            h = (h << 2) + ((g1 << 1) + g2);
            if ((between & mask) == 0)
                return at + k + 1;
            if ((h & mask) == 0)
                return at + k + 2;
        }
    }
    for (; at < end; ++at) {
        h = (h << 1) + kGear[*at];
        if ((h & mask) == 0)
            return at + 1;
    }
    hash = h;
    return nullptr;
}

} // namespace

bool ChunkCutter::valid(const Parameters &parameters)
{
    const int average = parameters.averageSize;
    return parameters.minSize >= kLeastMinSize && parameters.minSize <= average &&
           average <= parameters.maxSize && parameters.maxSize <= kMostMaxSize &&
           (average & (average - 1)) == 0;
}

ChunkCutter::ChunkCutter(Parameters parameters)
    : m_parameters(valid(parameters) ? parameters : Parameters())
{
    const int bits = bitsOf(m_parameters.averageSize);
    m_strictMask = topBits(bits + kNormalization);
    m_looseMask = topBits(std::max(1, bits - kNormalization));
    // No cut can fall before the smallest size, so the hash only needs to have seen a window's
    // bytes by then: the bytes before that are skipped, which is most of the speed.
    m_hashFrom = m_parameters.minSize - kWindow;
}

void ChunkCutter::restart()
{
    m_length = 0;
    m_hash = 0;
}

qint64 ChunkCutter::boundaryIn(const char *data, qint64 size)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data);
    const qint64 base = m_length; // the chunk's length before these bytes
    // Each stage runs from i up to the index at which the chunk reaches a length, or to the
    // end of these bytes.
    const auto endAt = [&](qint64 length) {
        return std::min(size, std::max<qint64>(0, length - base));
    };
    qint64 i = endAt(m_hashFrom);
    quint64 hash = m_hash;
    // The window fills; no cut can fall here yet.
    for (const qint64 end = endAt(m_parameters.minSize); i < end; ++i)
        hash = (hash << 1) + kGear[bytes[i]];
    // Before the average size the stricter mask, after it the looser one, up to the largest.
    const struct
    {
        qint64 end;
        quint64 mask;
    } stages[] = {{endAt(m_parameters.averageSize), m_strictMask},
                  {endAt(m_parameters.maxSize), m_looseMask}};
    qint64 cut = -1;
    for (const auto &stage : stages) {
        if (i >= stage.end)
            continue;
        if (const uchar *after = rollToCut(bytes + i, bytes + stage.end, stage.mask, hash)) {
            cut = after - bytes;
            break;
        }
        i = stage.end;
    }
    if (cut < 0 && base + i == m_parameters.maxSize)
        cut = i;
    if (cut >= 0) {
        restart();
        return cut;
    }
    m_length = base + i;
    m_hash = hash;
    return -1;
}

std::optional<QList<ChunkCutter::Piece>> ChunkCutter::cut(QIODevice &device,
                                                          const Parameters &parameters)
{
    ChunkCutter cutter(parameters);
    QList<Piece> pieces;
    QByteArray block(kBlock, Qt::Uninitialized);
    auto hash = std::make_unique<Blake2bStream>(32);
    qint64 offset = 0; // of the current chunk
    const auto end = [&](qint64 size) {
        pieces.append(Piece{offset, size, hash->finish()});
        offset += size;
        hash = std::make_unique<Blake2bStream>(32);
        return !pieces.last().hash.isEmpty();
    };
    for (;;) {
        const qint64 got = device.read(block.data(), block.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        const char *at = block.constData();
        qint64 left = got;
        while (left > 0) {
            const qint64 before = cutter.pending();
            const qint64 taken = cutter.boundaryIn(at, left);
            if (taken < 0) {
                hash->add(at, left);
                break;
            }
            hash->add(at, taken);
            if (!end(before + taken))
                return std::nullopt;
            at += taken;
            left -= taken;
        }
    }
    if (cutter.pending() > 0 && !end(cutter.pending()))
        return std::nullopt;
    return pieces;
}
