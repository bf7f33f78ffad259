/*
 * Parses arbitrary bytes as a public key and, when one is accepted, checks its field sizes, then
 * writes it out again and parses that, expecting the same key id and key. Rejected input ends the
 * run early.
 */
#include "formats/Minisign.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto key = Minisign::parsePublicKey(bytes);
    if (!key)
        return 0;
    if (key->keyId.size() != Minisign::KeyIdBytes || key->key.size() != Minisign::PublicKeyBytes)
        std::abort();
    // Both forms the settings may hold must give back the same key.
    const QByteArray line = Minisign::toBase64(Minisign::legacyAlgorithm() + key->keyId + key->key);
    for (const QByteArray &text :
         {line, QByteArrayLiteral("untrusted comment: minisign public key\n") + line + '\n'}) {
        const auto again = Minisign::parsePublicKey(text);
        if (!again || again->keyId != key->keyId || again->key != key->key)
            std::abort();
    }
    // Two characters per id byte, so zero bytes must not shorten the text.
    if (Minisign::keyIdText(key->keyId).size() != 2 * Minisign::KeyIdBytes)
        std::abort();
    return 0;
}
