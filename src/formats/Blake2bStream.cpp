/*
 * Computes BLAKE2b digests of a chosen length, fed piece by piece or read from a file or device.
 * The libsodium state doubles as the validity flag: while it is null, add does nothing and finish
 * returns an empty array. ofFile opens the file and reports progress through ofDevice, which does
 * the reading and turns an empty digest into no result.
 */
#include "formats/Blake2bStream.h"

#include <QFile>

#include <sodium.h>

namespace {

constexpr qint64 kBlock = 1 << 20;

} // namespace

Blake2bStream::Blake2bStream(int digestBytes) : m_digestBytes(digestBytes)
{
    // sodium_init is idempotent and cheap after the first call.
    if (sodium_init() < 0)
        return;
    m_state = std::make_unique<crypto_generichash_blake2b_state>();
    // A digest length outside libsodium's limits leaves the stream without a state instead of
    // raising an error, so callers learn of it from finish's empty result.
    if (digestBytes < int(crypto_generichash_BYTES_MIN) ||
        digestBytes > int(crypto_generichash_BYTES_MAX) ||
        crypto_generichash_blake2b_init(m_state.get(), nullptr, 0, size_t(digestBytes)) != 0)
        m_state.reset();
}

Blake2bStream::~Blake2bStream() = default;

void Blake2bStream::add(const char *data, qint64 size)
{
    if (m_state)
        crypto_generichash_blake2b_update(m_state.get(),
                                          reinterpret_cast<const unsigned char *>(data),
                                          static_cast<unsigned long long>(size));
}

QByteArray Blake2bStream::finish()
{
    if (!m_state)
        return QByteArray();
    QByteArray out(m_digestBytes, '\0');
    crypto_generichash_blake2b_final(m_state.get(), reinterpret_cast<unsigned char *>(out.data()),
                                     size_t(m_digestBytes));
    // The state is spent: a second finish returns empty, and later add calls have no effect.
    m_state.reset();
    return out;
}

std::optional<QByteArray> Blake2bStream::ofFile(const QString &path,
                                                const std::function<void(qint64)> &advanced,
                                                int digestBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Counts the bytes read so far; advanced receives this running total, not the size of each
    // block.
    qint64 done = 0;
    return ofDevice(file, [&](const char *, qint64 size) {
        done += size;
        if (advanced)
            advanced(done);
        return true;
    }, digestBytes);
}

// Hashes from the device's current position. If take returns false, reading stops and the digest
// covers everything up to and including that block; a read error gives nothing.
std::optional<QByteArray> Blake2bStream::ofDevice(QIODevice &device, const BlockTaker &take,
                                                  int digestBytes)
{
    Blake2bStream hash(digestBytes);
    QByteArray block(kBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 got = device.read(block.data(), block.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        hash.add(block.constData(), got);
        if (!take(block.constData(), got))
            break;
    }
    QByteArray digest = hash.finish();
    if (digest.isEmpty())
        return std::nullopt;
    return digest;
}
