/*
 * Hashes bytes as they arrive and gives the digest at the end. The constructor starts the state,
 * add feeds it and finish closes it, once per object; if libsodium failed to start, add does
 * nothing and finish returns an empty array. ofFile drives these over a file and turns a failed
 * open, a failed read or an empty digest into nullopt.
 */
#include "Blake2bStream.h"

#include "transfer/signature/Minisign.h"

#include <QFile>

namespace {

constexpr qint64 kBlock = 1 << 20;

} // namespace

Blake2bStream::Blake2bStream()
{
    // sodium_init is idempotent and cheap after the first call.
    m_ready = sodium_init() >= 0 &&
              crypto_generichash_init(&m_state, nullptr, 0, Minisign::HashBytes) == 0;
}

void Blake2bStream::add(const char *data, qint64 size)
{
    if (m_ready)
        crypto_generichash_update(&m_state, reinterpret_cast<const unsigned char *>(data),
                                  static_cast<unsigned long long>(size));
}

QByteArray Blake2bStream::finish()
{
    if (!m_ready)
        return QByteArray();
    QByteArray out(Minisign::HashBytes, '\0');
    crypto_generichash_final(&m_state, reinterpret_cast<unsigned char *>(out.data()),
                             Minisign::HashBytes);
    return out;
}

std::optional<QByteArray> Blake2bStream::ofFile(const QString &path,
                                                const std::function<void(qint64)> &advanced)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Blake2bStream hash;
    QByteArray block(kBlock, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return std::nullopt;
        // Zero is the end of the file, so an empty file still gets a digest, that of no bytes.
        if (got == 0)
            break;
        hash.add(block.constData(), got);
        done += got;
        if (advanced)
            advanced(done);
    }
    QByteArray digest = hash.finish();
    if (digest.isEmpty())
        return std::nullopt;
    return digest;
}
