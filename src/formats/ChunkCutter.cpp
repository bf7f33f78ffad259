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
    qint64 i = std::min(size, std::max<qint64>(0, m_hashFrom - base));
    quint64 hash = m_hash;
    // The bytes from i up to the chunk length until, rolled; true at a cut.
    const auto roll = [&](qint64 until, quint64 mask) {
        const qint64 end = std::min(size, until - base);
        for (; i < end; ++i) {
            hash = (hash << 1) + kGear[bytes[i]];
            if ((hash & mask) == 0) {
                ++i;
                return true;
            }
        }
        return false;
    };
    const qint64 min = m_parameters.minSize;
    const qint64 normal = m_parameters.averageSize;
    const qint64 max = m_parameters.maxSize;
    bool cut = false;
    if (base + i < min) {
        // The window fills; no cut yet.
        const qint64 end = std::min(size, min - base);
        for (; i < end; ++i)
            hash = (hash << 1) + kGear[bytes[i]];
    }
    if (base + i >= min && base + i < normal)
        cut = roll(normal, m_strictMask);
    if (!cut && base + i >= normal && base + i < max)
        cut = roll(max, m_looseMask);
    if (cut || base + i == max) {
        restart();
        return i;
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
