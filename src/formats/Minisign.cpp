/*
 * Parses minisign public keys and signature files and checks an update against them. verifyBytes
 * and verifyArchive take the same path: read the keys, parse the signature, pick the key by its
 * id, check the envelope (key id, signed comment, file name) and only then the content. verifyFile
 * reads the signature from disk and hands over to verifyArchive. The Verdict tells which step
 * refused; these three answer Authentic only when both Ed25519 signatures hold, the one over the
 * comment and the one over the content or its hash.
 */
#include "formats/Minisign.h"

#include "formats/Blake2bStream.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <sodium.h>

#include <algorithm>

namespace {

// A real signature file is about 300 bytes and the stock tool caps its trusted comment at 8 KiB;
// anything far beyond that is not worth reading.
constexpr qint64 kMaxSignatureFile = 16 * 1024;

// The space after the colon belongs to both prefixes: parseSignature insists on it, while
// parsePublicKey, which trims its lines, matches the prefix trimmed as well.
const QByteArray kUntrustedPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray kTrustedPrefix = QByteArrayLiteral("trusted comment: ");

bool sodiumReady()
{
    // A function-local static runs sodium_init once, even when several threads arrive together,
    // and remembers a failure for the life of the process. The call answers 1 when the library was
    // already started, so only a negative value is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Each line ends at its first CR or LF, as the stock tool reads it: a file that passed through
// Windows still reads, and the comment that was signed is the one that is checked. Taking off
// only one CR would leave the others in the trusted comment, which then reads differently once
// written out again.
QList<QByteArray> signatureLines(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray &line : lines) {
        const qsizetype cr = line.indexOf('\r');
        if (cr >= 0)
            line.truncate(cr);
    }
    return lines;
}

// The pointer is borrowed from the array and holds only while that array lives unchanged.
const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

bool ed25519Verifies(const QByteArray &signature, const QByteArray &message,
                     const QByteArray &publicKey)
{
    // The library takes no length for the signature or the key and reads 64 and 32 bytes through
    // bare pointers, so a shorter array would be read past its end. An Ed25519 check that cannot
    // be made counts as failed.
    if (!sodiumReady() || signature.size() != Minisign::SignatureBytes ||
        publicKey.size() != Minisign::PublicKeyBytes)
        return false;
    return crypto_sign_verify_detached(bytesOf(signature), bytesOf(message),
                                       static_cast<unsigned long long>(message.size()),
                                       bytesOf(publicKey)) == 0;
}

} // namespace

namespace Minisign {

// The switch has no default, so a compiler that warns of unhandled enumerators can point out a
// Verdict without a text; such a value gives an empty string.
QString describe(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Authentic:
        return QStringLiteral("La actualización es auténtica.");
    case Verdict::NoKey:
        return QStringLiteral("No hay ninguna clave pública configurada; no se puede comprobar "
                              "la firma de la actualización.");
    case Verdict::MalformedKey:
        return QStringLiteral("La clave pública configurada no es válida.");
    case Verdict::ArchiveUnreadable:
        return QStringLiteral("No se pudo leer el archivo de la actualización.");
    case Verdict::SignatureMissing:
        return QStringLiteral("Falta la firma de la actualización.");
    case Verdict::MalformedSignature:
        return QStringLiteral("La firma de la actualización está dañada o no es válida.");
    case Verdict::OtherKey:
        return QStringLiteral("La actualización está firmada con una clave que no es la del "
                              "servidor.");
    case Verdict::Mismatch:
        return QStringLiteral("La firma no coincide: la actualización ha sido alterada.");
    case Verdict::OtherFile:
        return QStringLiteral("La firma corresponde a otro archivo de actualización.");
    }
    return QString();
}

QByteArray toBase64(const QByteArray &bytes)
{
    // The length counts the terminating NUL: 32 bytes need 44 characters and so 45 bytes of room,
    // of which the last is chopped off below.
    const size_t room = sodium_base64_ENCODED_LEN(static_cast<size_t>(bytes.size()),
                                                  sodium_base64_VARIANT_ORIGINAL);
    QByteArray out(static_cast<qsizetype>(room), '\0');
    sodium_bin2base64(out.data(), room, bytesOf(bytes), static_cast<size_t>(bytes.size()),
                      sodium_base64_VARIANT_ORIGINAL);
    out.chop(1); // the terminating NUL
    return out;
}

// Decodes text that must hold exactly size bytes, in padded standard base64 with no blanks or line
// breaks; nothing otherwise.
std::optional<QByteArray> fromBase64(const QByteArray &text, int size)
{
    if (!sodiumReady() || text.isEmpty())
        return std::nullopt;
    // libsodium 1.0.18 reads some bytes above 0x7F as aliases of alphabet characters; only the
    // alphabet itself is a canonical encoding.
    for (const char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!alphabet)
            return std::nullopt;
    }
    QByteArray out(size, '\0');
    size_t decoded = 0;
    const char *end = nullptr;
    // The buffer has room for size bytes and no more, so a longer text fails in rc and a shorter
    // one shows in decoded. When given an end pointer, the decoder stops at what it cannot read
    // without reporting an error, so end must also be held against the end of the text.
    const int rc = sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()),
                                     static_cast<size_t>(out.size()), text.constData(),
                                     static_cast<size_t>(text.size()), nullptr, &decoded, &end,
                                     sodium_base64_VARIANT_ORIGINAL);
    if (rc != 0 || end != text.constData() + text.size() || decoded != size_t(size))
        return std::nullopt;
    return out;
}

QString keyIdText(const QByteArray &keyId)
{
    // minisign shows a key id as a little-endian number, so the last byte is printed first: bytes
    // 01 02 03 04 05 06 07 08 read "0807060504030201".
    QByteArray reversed(keyId);
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex().toUpper());
}

// Only states the ids found and neither compares them nor verifies anything, so the sentence also
// comes out when they agree. Empty when no key or no signature can be parsed.
QString keyIdsApart(const QString &publicKeyText, const QByteArray &signatureFile)
{
    const QList<PublicKey> keys = parsePublicKeys(publicKeyText.toUtf8());
    const auto signature = parseSignature(signatureFile);
    if (keys.isEmpty() || !signature)
        return QString();
    QStringList ids;
    for (const PublicKey &key : keys)
        ids << keyIdText(key.keyId);
    return QStringLiteral("signed with key id %1; the configured %2 %3")
        .arg(keyIdText(signature->keyId),
             ids.size() == 1 ? QStringLiteral("key is key id") : QStringLiteral("keys are key ids"),
             ids.join(QStringLiteral(", ")));
}

// Takes either the bare base64 line or the two lines of a key file, comment first. Blank lines and
// the blanks around each line are dropped before counting.
std::optional<PublicKey> parsePublicKey(const QByteArray &text)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    QByteArray encoded;
    if (lines.size() == 1)
        encoded = lines[0];
    else if (lines.size() == 2 && lines[0].startsWith(kUntrustedPrefix.trimmed()))
        encoded = lines[1];
    else
        return std::nullopt;

    // The layout is two algorithm bytes, the key id, then the key: 2 + 8 + 32 = 42 bytes, or 56
    // base64 characters.
    const auto raw = fromBase64(encoded, 2 + KeyIdBytes + PublicKeyBytes);
    // A key carries the legacy tag whichever kind of signature it makes; the prehashed tag appears
    // only in signatures.
    if (!raw || raw->left(2) != legacyAlgorithm())
        return std::nullopt;
    return PublicKey{raw->mid(2, KeyIdBytes), raw->mid(2 + KeyIdBytes)};
}

// Reads one key file or a list of bare keys parted by blanks or line breaks. words, when given,
// receives how many words were found, unreadable and repeated ones included, so a caller can tell
// that some gave no key: a key written twice and one stray word make one key and 3 words.
QList<PublicKey> parsePublicKeys(const QByteArray &text, int *words)
{
    QList<PublicKey> keys;
    // The whole text is tried first, because the split below would count each word of a key file's
    // comment as a candidate key.
    if (const auto file = parsePublicKey(text); file && text.contains(kUntrustedPrefix.trimmed())) {
        if (words)
            *words = 1;
        return {*file};
    }
    const QList<QByteArray> parts = text.simplified().split(' ');
    int found = 0;
    for (const QByteArray &part : parts) {
        // Splitting an empty text still gives one empty part, which must not count as a word.
        if (part.isEmpty())
            continue;
        ++found;
        const auto key = parsePublicKey(part);
        // A repeat must match in both id and key. Two different keys under one id both stay in the
        // list, and signingKey then picks the earlier.
        const bool again = key && std::any_of(keys.cbegin(), keys.cend(), [&](const PublicKey &k) {
                               return k.keyId == key->keyId && k.key == key->key;
                           });
        if (key && !again)
            keys << *key;
    }
    if (words)
        *words = found;
    return keys;
}

std::optional<PublicKey> signingKey(const QList<PublicKey> &keys, const Signature &signature)
{
    if (keys.isEmpty())
        return std::nullopt;
    for (const PublicKey &key : keys) {
        if (key.keyId == signature.keyId)
            return key;
    }
    // With no matching id the first key is answered all the same: checkEnvelope compares the ids
    // again and reports OtherKey. Only an empty list gives nothing.
    return keys.first();
}

// Reads the four lines of a signature file: untrusted comment, signature, trusted comment, global
// signature. It checks form only; nothing in the result is verified until checkEnvelope and
// checkContent have run.
std::optional<Signature> parseSignature(const QByteArray &fileBytes)
{
    if (fileBytes.size() > kMaxSignatureFile || fileBytes.contains('\0'))
        return std::nullopt;
    const QList<QByteArray> lines = signatureLines(fileBytes);
    if (lines.size() < 4)
        return std::nullopt;
    // A file whose fourth line ends in a line break splits into five parts, the last one empty, so
    // empty lines at the end are let through and anything else is refused.
    for (qsizetype i = 4; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            return std::nullopt;
    }
    if (!lines[0].startsWith(kUntrustedPrefix) || !lines[2].startsWith(kTrustedPrefix))
        return std::nullopt;

    // Two algorithm bytes, the key id and the signature: 2 + 8 + 64 = 74 bytes. The fourth line
    // holds a bare signature with no tag or id.
    const auto head = fromBase64(lines[1], 2 + KeyIdBytes + SignatureBytes);
    const auto global = fromBase64(lines[3], SignatureBytes);
    if (!head || !global)
        return std::nullopt;
    Signature out;
    out.algorithm = head->left(2);
    if (out.algorithm != legacyAlgorithm() && out.algorithm != hashedAlgorithm())
        return std::nullopt;
    out.keyId = head->mid(2, KeyIdBytes);
    out.signature = head->mid(2 + KeyIdBytes);
    // Kept byte for byte without its prefix, since that is the form the global signature covers;
    // trimming it here would make genuine files fail.
    out.trustedComment = lines[2].mid(kTrustedPrefix.size());
    out.globalSignature = *global;
    return out;
}

namespace {

// The value of a tab-separated field of a trusted comment; nothing when it is missing or given
// more than once, since then no single value was signed.
std::optional<QByteArray> signedField(const QByteArray &trustedComment, const QByteArray &field)
{
    std::optional<QByteArray> found;
    for (const QByteArray &part : trustedComment.split('\t')) {
        if (!part.startsWith(field))
            continue;
        if (found)
            return std::nullopt;
        // field includes its colon, so for "file:" the part "file:a.zip" leaves "a.zip".
        found = part.mid(field.size());
    }
    return found;
}

} // namespace

// A missing or repeated field gives nothing, which never equals an expected name in checkEnvelope
// and so ends as OtherFile.
std::optional<QByteArray> signedFileName(const QByteArray &trustedComment)
{
    return signedField(trustedComment, QByteArrayLiteral("file:"));
}

std::optional<qint64> signedSize(const QByteArray &trustedComment)
{
    const auto text = signedField(trustedComment, QByteArrayLiteral("size:"));
    // 18 digits always fit a qint64, whose largest value has 19, so the conversion below cannot
    // overflow. The digit test keeps out the signs and blanks that toLongLong would accept.
    if (!text || text->isEmpty() || text->size() > 18)
        return std::nullopt;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return text->toLongLong();
}

// The size the signer stated, for use before the archive itself is at hand: the envelope is
// checked, the content is not. Nothing when the envelope fails or the comment gives no readable
// size.
std::optional<qint64> verifiedSize(const QString &publicKeyText, const QByteArray &signatureFile,
                                   const QString &expectedName)
{
    const auto signature = parseSignature(signatureFile);
    const auto key =
        signature ? signingKey(parsePublicKeys(publicKeyText.toUtf8()), *signature) : std::nullopt;
    if (!key || checkEnvelope(*key, *signature, expectedName) != Verdict::Authentic)
        return std::nullopt;
    return signedSize(signature->trustedComment);
}

// Authentic here speaks for the comment and the signature bytes alone; the content still has to
// pass checkContent. The file name is read only after the signature over the comment holds.
Verdict checkEnvelope(const PublicKey &key, const Signature &signature, const QString &expectedName)
{
    // Compared first, so that a signature made with another key is reported as such and not as an
    // altered update.
    if (signature.keyId != key.keyId)
        return Verdict::OtherKey;
    // The global signature covers the content signature followed by the comment, which ties the
    // two together: a comment moved over from another signature file fails here.
    if (!ed25519Verifies(signature.globalSignature, signature.signature + signature.trustedComment,
                         key.key))
        return Verdict::Mismatch;
    // The stock tool never reads this field; we do, so that a genuine archive served under
    // another update number is still refused.
    if (signedFileName(signature.trustedComment) != expectedName.toUtf8())
        return Verdict::OtherFile;
    return Verdict::Authentic;
}

bool checkContent(const PublicKey &key, const Signature &signature, const QByteArray &contentOrHash)
{
    // A prehashed signature covers the hash and not the content, so the caller must pass the hash.
    // The length test refuses content passed by mistake, and the empty array blake2b512 gives when
    // the library did not start.
    if (signature.prehashed() && contentOrHash.size() != HashBytes)
        return false;
    return ed25519Verifies(signature.signature, contentOrHash, key.key);
}

Verdict verifyBytes(const QByteArray &publicKeyText, const QByteArray &signatureFile,
                    const QByteArray &content, const QString &expectedName)
{
    if (publicKeyText.trimmed().isEmpty())
        return Verdict::NoKey;
    const QList<PublicKey> keys = parsePublicKeys(publicKeyText);
    if (keys.isEmpty())
        return Verdict::MalformedKey;
    const auto signature = parseSignature(signatureFile);
    if (!signature)
        return Verdict::MalformedSignature;
    // Always holds a key, since signingKey answers nothing only for an empty list and that was
    // refused above.
    const auto key = signingKey(keys, *signature);
    const Verdict envelope = checkEnvelope(*key, *signature, expectedName);
    if (envelope != Verdict::Authentic)
        return envelope;
    const QByteArray signedBytes = signature->prehashed() ? blake2b512(content) : content;
    return checkContent(*key, *signature, signedBytes) ? Verdict::Authentic : Verdict::Mismatch;
}

namespace {

// NoKey or MalformedKey when the configured key cannot verify anything; nothing otherwise.
std::optional<Verdict> keyVerdict(const QString &publicKeyText)
{
    // Trimmed first, so a setting that holds only blanks counts as no key and not as a malformed
    // one.
    const QByteArray keyText = publicKeyText.trimmed().toUtf8();
    if (keyText.isEmpty())
        return Verdict::NoKey;
    if (parsePublicKeys(keyText).isEmpty())
        return Verdict::MalformedKey;
    return std::nullopt;
}

} // namespace

Verdict verifyFile(const QString &publicKeyText, const QString &archivePath,
                   const QString &signaturePath, const QString &expectedName,
                   const QByteArray &knownBlake2b)
{
    QFile signatureFile(signaturePath);
    // A key that cannot verify anything is the first thing to report, signature or not.
    if (!signatureFile.open(QIODevice::ReadOnly))
        return keyVerdict(publicKeyText).value_or(Verdict::SignatureMissing);
    // One byte more than the limit is read, so an oversized file arrives too long and
    // parseSignature refuses it, where a read cut at the limit would be judged by its first part.
    return verifyArchive(publicKeyText, archivePath, signatureFile.read(kMaxSignatureFile + 1),
                         expectedName, knownBlake2b);
}

// knownBlake2b spares a second pass over an archive already hashed. It is taken at its word, so it
// must come from the same bytes as archivePath; an array of another length is ignored and the file
// is hashed here.
Verdict verifyArchive(const QString &publicKeyText, const QString &archivePath,
                      const QByteArray &signatureFile, const QString &expectedName,
                      const QByteArray &knownBlake2b)
{
    if (const auto unusable = keyVerdict(publicKeyText))
        return *unusable;
    const auto signature = parseSignature(signatureFile);
    if (!signature)
        return Verdict::MalformedSignature;
    const auto key = signingKey(parsePublicKeys(publicKeyText.toUtf8()), *signature);
    // The cheap checks come first, so that a wrong signature costs no pass over the archive.
    const Verdict envelope = checkEnvelope(*key, *signature, expectedName);
    if (envelope != Verdict::Authentic)
        return envelope;

    // Declared ahead of signedBytes and outside the branch that opens it: signedBytes may point
    // into this file's mapping, so the file must stay open until checkContent has returned.
    QFile archive(archivePath);
    const std::optional<qint64> size = signedSize(signature->trustedComment);
    // Comparing sizes costs no read of the content. A comment without a readable size skips this
    // test and leaves the decision to the content signature.
    if (size && QFileInfo(archivePath).size() != *size)
        return Verdict::Mismatch;
    QByteArray signedBytes;
    if (signature->prehashed()) {
        const auto hash = knownBlake2b.size() == HashBytes ? std::optional(knownBlake2b)
                                                           : blake2b512File(archivePath);
        if (!hash)
            return Verdict::ArchiveUnreadable;
        signedBytes = *hash;
    } else {
        if (!archive.open(QIODevice::ReadOnly))
            return Verdict::ArchiveUnreadable;
        // Legacy signatures cover the whole content in one call; mapping spares a copy. The
        // mapping lives as long as the open file.
        const qint64 size = archive.size();
        // An empty file cannot be mapped and mapping may fail, so both cases fall back to reading
        // the content into memory.
        if (uchar *mapped = size > 0 ? archive.map(0, size) : nullptr)
            signedBytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped),
                                                  static_cast<qsizetype>(size));
        else
            signedBytes = archive.readAll();
        // A read that broke off gives fewer bytes than the file holds; it is reported as
        // unreadable, not as an altered update.
        if (signedBytes.size() != size)
            return Verdict::ArchiveUnreadable;
    }
    return checkContent(*key, *signature, signedBytes) ? Verdict::Authentic : Verdict::Mismatch;
}

QByteArray blake2b512(const QByteArray &bytes)
{
    QByteArray out(HashBytes, '\0');
    if (!sodiumReady())
        return {};
    // The null key and zero length ask for the plain, unkeyed hash, the one a prehashed signature
    // covers.
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), HashBytes, bytesOf(bytes),
                       static_cast<unsigned long long>(bytes.size()), nullptr, 0);
    return out;
}

std::optional<QByteArray> blake2b512File(const QString &path)
{
    // Relies on ofFile's default digest length of 64 bytes, which is BLAKE2b-512.
    return Blake2bStream::ofFile(path);
}

} // namespace Minisign
