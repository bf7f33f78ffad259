#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Detached signatures in minisign's format, checked against the publisher's key. The text forms
// come from the network or from the settings, so every parser here answers any byte sequence
// with either a value or a clean refusal.
namespace Minisign {

constexpr int KeyIdBytes = 8;
constexpr int PublicKeyBytes = 32;
constexpr int SecretKeyBytes = 64;
constexpr int SignatureBytes = 64;
constexpr int HashBytes = 64;

// Signature algorithms: over the bytes themselves, or over their BLAKE2b-512 (the stock tool's
// default since it lets a large file be hashed as a stream).
inline QByteArray legacyAlgorithm()
{
    return QByteArrayLiteral("Ed");
}
inline QByteArray hashedAlgorithm()
{
    return QByteArrayLiteral("ED");
}

enum class Verdict {
    Authentic,
    NoKey,              // no publisher key configured: nothing can be trusted
    MalformedKey,       // the configured key is not a minisign public key
    ArchiveUnreadable,  // the archive itself could not be read
    SignatureMissing,   // no signature file beside the archive
    MalformedSignature, // the signature file is not in minisign's format
    OtherKey,           // signed, but by a key other than the configured one
    Mismatch,           // the signature does not cover these bytes or this comment
    OtherFile,          // a genuine signature, but made for an archive of another name
};

struct PublicKey
{
    QByteArray keyId; // KeyIdBytes, as stored (little-endian)
    QByteArray key;   // PublicKeyBytes
};

struct Signature
{
    QByteArray algorithm;       // "Ed" or "ED"
    QByteArray keyId;           // KeyIdBytes
    QByteArray signature;       // SignatureBytes, over the content or its hash
    QByteArray trustedComment;  // after "trusted comment: ", up to the line's first CR or LF
    QByteArray globalSignature; // SignatureBytes, over signature + trustedComment

    bool prehashed() const { return algorithm == hashedAlgorithm(); }
};

// The player-readable cause, in Spanish.
QString describe(Verdict verdict);

// Either the bare base64 line or the two-line .pub file whose second line it is.
std::optional<PublicKey> parsePublicKey(const QByteArray &text);
// The keys a setting trusts: a .pub file, or one or more base64 lines separated by white space,
// so that players can accept an old and a new key while a publisher moves from one to the
// other. A word that is no key is left out, so that a slip in one key cannot stop the updates
// the other key signs; words holds every word found, read or not.
QList<PublicKey> parsePublicKeys(const QByteArray &text, int *words = nullptr);
// The key among keys that made the signature, or the first when none did.
std::optional<PublicKey> signingKey(const QList<PublicKey> &keys, const Signature &signature);
std::optional<Signature> parseSignature(const QByteArray &fileBytes);

// The value of the tab-separated field "file:" of a trusted comment; nothing when the field is
// missing or given more than once, since then no single name was signed.
std::optional<QByteArray> signedFileName(const QByteArray &trustedComment);
// The archive's exact size from the field "size:" (decimal digits), when the publisher gave it.
std::optional<qint64> signedSize(const QByteArray &trustedComment);
// The signed size, but only from a signature whose key, global signature and file name check
// out: an unverified comment must not move the bound a download is held to.
std::optional<qint64> verifiedSize(const QString &publicKeyText, const QByteArray &signatureFile,
                                   const QString &expectedName);

// Everything except the content: key id, global signature, and the signed file name.
Verdict checkEnvelope(const PublicKey &key, const Signature &signature,
                      const QString &expectedName);
// The content part alone: contentOrHash is the content for "Ed" and its hash for "ED".
bool checkContent(const PublicKey &key, const Signature &signature,
                  const QByteArray &contentOrHash);

// The whole check for bytes in memory.
Verdict verifyBytes(const QByteArray &publicKeyText, const QByteArray &signatureFile,
                    const QByteArray &content, const QString &expectedName);
// The whole check for an archive on disk against a signature file's bytes. knownBlake2b, when it
// holds HashBytes, stands in for hashing the archive again.
Verdict verifyArchive(const QString &publicKeyText, const QString &archivePath,
                      const QByteArray &signatureFile, const QString &expectedName,
                      const QByteArray &knownBlake2b = {});
// The same with the signature read from signaturePath. knownBlake2b, when it holds HashBytes,
// stands in for hashing the archive again.
Verdict verifyFile(const QString &publicKeyText, const QString &archivePath,
                   const QString &signaturePath, const QString &expectedName,
                   const QByteArray &knownBlake2b = {});

QByteArray blake2b512(const QByteArray &bytes);
std::optional<QByteArray> blake2b512File(const QString &path);

// Standard base64 with padding; decoding is strict and answers only for exactly size bytes.
QByteArray toBase64(const QByteArray &bytes);
std::optional<QByteArray> fromBase64(const QByteArray &text, int size);

// The key id as the stock tool prints it: the little-endian number in upper-case hex.
QString keyIdText(const QByteArray &keyId);
// The two key ids told apart, for a signature made by another key than the configured one:
// "signed with key id A; the configured key is key id B" (or "keys are key ids B, C"). Empty
// when either cannot be read.
QString keyIdsApart(const QString &publicKeyText, const QByteArray &signatureFile);

} // namespace Minisign
