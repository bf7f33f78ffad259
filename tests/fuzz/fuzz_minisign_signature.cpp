#include "formats/Minisign.h"

#include <cstdlib>

namespace {

// A signature file put back together from parsed fields, as the stock tool lays one out, or as
// it reads after a trip through Windows.
QByteArray rebuilt(const Minisign::Signature &s, const QByteArray &lineEnd)
{
    return QByteArrayLiteral("untrusted comment: rebuilt") + lineEnd +
           Minisign::toBase64(s.algorithm + s.keyId + s.signature) + lineEnd +
           QByteArrayLiteral("trusted comment: ") + s.trustedComment + lineEnd +
           Minisign::toBase64(s.globalSignature) + lineEnd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = Minisign::parseSignature(bytes);
    if (!parsed)
        return 0;
    const Minisign::Signature &s = *parsed;
    if (s.algorithm != Minisign::legacyAlgorithm() && s.algorithm != Minisign::hashedAlgorithm())
        std::abort();
    if (s.keyId.size() != Minisign::KeyIdBytes || s.signature.size() != Minisign::SignatureBytes ||
        s.globalSignature.size() != Minisign::SignatureBytes)
        std::abort();
    if (s.trustedComment.contains('\n') || s.trustedComment.contains('\r') ||
        s.trustedComment.size() > bytes.size())
        std::abort();

    // What a parse gives, written out again, parses to the same thing: the parser is a fixed
    // point, whichever line end the file travels with.
    for (const QByteArray &lineEnd : {QByteArrayLiteral("\n"), QByteArrayLiteral("\r\n")}) {
        const auto again = Minisign::parseSignature(rebuilt(s, lineEnd));
        if (!again || again->algorithm != s.algorithm || again->keyId != s.keyId ||
            again->signature != s.signature || again->trustedComment != s.trustedComment ||
            again->globalSignature != s.globalSignature)
            std::abort();
    }

    // The checks that follow a parse take whatever it let through.
    if (const auto name = Minisign::signedFileName(s.trustedComment)) {
        if (name->contains('\t') || name->size() > s.trustedComment.size())
            std::abort();
    }
    const Minisign::PublicKey key{s.keyId, QByteArray(Minisign::PublicKeyBytes, '\x01')};
    if (Minisign::checkEnvelope(key, s, QStringLiteral("ACTUALIZACION0.zip")) ==
        Minisign::Verdict::Authentic)
        std::abort(); // no one holds the secret of that key
    Minisign::checkContent(key, s, QByteArray(Minisign::HashBytes, '\0'));
    return 0;
}
