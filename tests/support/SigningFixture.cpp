/*
 * Makes a new Ed25519 key pair and a random key id for each object and builds minisign texts from
 * them. sign hashes the content when asked to, signs the result, then signs that signature
 * together with the trusted comment. It does not check its arguments against the format, so a
 * caller can combine an algorithm, key id and comment that do not belong together.
 */
#include "SigningFixture.h"

#include <sodium.h>

namespace {

unsigned char *bytesOf(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

QByteArray detached(const QByteArray &message, const QByteArray &secret)
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(bytesOf(signature), nullptr, bytesOf(message),
                         static_cast<unsigned long long>(message.size()), bytesOf(secret));
    return signature;
}

} // namespace

SigningFixture::SigningFixture()
    : m_keyId(8, '\0'), m_public(crypto_sign_PUBLICKEYBYTES, '\0'),
      m_secret(crypto_sign_SECRETKEYBYTES, '\0')
{
    // This must come before the key calls. It returns 1 when libsodium is already set up, so a
    // second fixture passes too.
    if (sodium_init() < 0)
        qFatal("libsodium did not start");
    crypto_sign_keypair(bytesOf(m_public), bytesOf(m_secret));
    randombytes_buf(bytesOf(m_keyId), static_cast<size_t>(m_keyId.size()));
}

QByteArray SigningFixture::publicKeyLine() const
{
    // 2 + 8 + 32 bytes make 42, which base64 turns into 56 characters without padding.
    return (QByteArrayLiteral("Ed") + m_keyId + m_public).toBase64();
}

QByteArray SigningFixture::publicKeyFile() const
{
    return QByteArrayLiteral("untrusted comment: minisign public key\n") + publicKeyLine() + '\n';
}

QByteArray SigningFixture::trustedCommentFor(const QByteArray &fileName, bool prehashed)
{
    return QByteArrayLiteral("timestamp:1700000000\tfile:") + fileName +
           (prehashed ? QByteArrayLiteral("\thashed") : QByteArray());
}

QByteArray SigningFixture::sign(const QByteArray &content, const QByteArray &trustedComment,
                                const QByteArray &algorithm, const QByteArray &keyId) const
{
    QByteArray signedBytes = content;
    // Any other value signs the content itself, yet is written into the text as given.
    if (algorithm == "ED") {
        signedBytes = QByteArray(crypto_generichash_BYTES_MAX, '\0');
        crypto_generichash(bytesOf(signedBytes), crypto_generichash_BYTES_MAX, bytesOf(content),
                           static_cast<unsigned long long>(content.size()), nullptr, 0);
    }
    const QByteArray signature = detached(signedBytes, m_secret);
    // This second signature covers the 64 signature bytes and the trusted comment, not the
    // algorithm or the key id, so a substituted keyId leaves both signatures valid for this key.
    const QByteArray global = detached(signature + trustedComment, m_secret);
    return QByteArrayLiteral("untrusted comment: signature from the test publisher\n") +
           (algorithm + (keyId.isEmpty() ? m_keyId : keyId) + signature).toBase64() + '\n' +
           QByteArrayLiteral("trusted comment: ") + trustedComment + '\n' + global.toBase64() +
           '\n';
}

QByteArray SigningFixture::blake2b(const QByteArray &content)
{
    QByteArray out(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(bytesOf(out), crypto_generichash_BYTES_MAX, bytesOf(content),
                       static_cast<unsigned long long>(content.size()), nullptr, 0);
    return out;
}
