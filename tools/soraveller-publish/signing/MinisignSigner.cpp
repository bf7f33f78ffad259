/*
 * Creates, loads and saves Ed25519 key pairs in minisign's text formats and signs data with them.
 * Loading runs parseSecretKeyFile, then unseal, then checkUnsealed, each step relying on the one
 * before. secretKeyFile does the same work in reverse, so both sides must agree on field order,
 * byte order and what the checksum covers. Signature files are put together in assemble, which
 * signs a second time to cover the trusted comment. A signer holds just a key id and a secret key;
 * the public key is computed from the secret one on demand.
 */
#include "signing/MinisignSigner.h"

#include "source/ServerLayout.h"
#include "util/AtomicFile.h"
#include "util/Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <sodium.h>

namespace {

// Layout of the decoded secret key line: algorithm, kdf, checksum algorithm, salt, two 64-bit
// little-endian limits, then key id + secret key + checksum, the part that a password encrypts.
constexpr int kSaltBytes = 32;
constexpr int kChecksumBytes = 32;
// Also the length of the scrypt stream, so that each sealed byte has a stream byte to be XORed
// with.
constexpr int kSealedBytes = Minisign::KeyIdBytes + Minisign::SecretKeyBytes + kChecksumBytes;
// 2 + 2 + 2 + 32 + 8 + 8 = 54 bytes: the salt starts at offset 6, the two limits at 38 and 46, the
// sealed part at 54.
constexpr int kHeaderBytes = 2 + 2 + 2 + kSaltBytes + 8 + 8;
constexpr int kSecretLineBytes = kHeaderBytes + kSealedBytes;

// Beyond the stock tool's own cost a key file is not one of ours; refusing spares a hostile file
// the chance to ask for many gigabytes.
constexpr quint64 kMaxMemLimit = 1073741824;
// 2^32 is 128 times the operations limit in defaultLimits (33554432, or 2^25).
constexpr quint64 kMaxOpsLimit = quint64(1) << 32;

const QByteArray kScrypt = QByteArrayLiteral("Sc");
// Built by count, because a QByteArray made from a plain C string ends at the first zero byte.
const QByteArray kNoKdf = QByteArray(2, '\0');
const QByteArray kChecksumAlgorithm = QByteArrayLiteral("B2");

// data() detaches a shared QByteArray first, so writing through this pointer changes this array
// alone; the const overload below reads without a copy.
unsigned char *bytesOf(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// Appends the lowest byte first: 33554432 (0x02000000) becomes 00 00 00 02 00 00 00 00.
void putLittleEndian(QByteArray &out, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

quint64 takeLittleEndian(const QByteArray &bytes, int at)
{
    quint64 value = 0;
    // Starts at the highest byte and shifts it up as lower ones join. The unsigned cast matters: a
    // negative char would be sign-extended and set all the bits above it.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// What the password turns into: a stream XORed over the sealed part.
std::optional<QByteArray> scryptStream(const QByteArray &password, const QByteArray &salt,
                                       quint64 opsLimit, quint64 memLimit)
{
    // The size of this buffer tells scrypt how many bytes to produce. The salt goes in without a
    // length, so it must hold kSaltBytes.
    QByteArray stream(kSealedBytes, '\0');
    if (crypto_pwhash_scryptsalsa208sha256(
            bytesOf(stream), static_cast<unsigned long long>(stream.size()), password.constData(),
            static_cast<unsigned long long>(password.size()), bytesOf(salt), opsLimit,
            static_cast<size_t>(memLimit)) != 0)
        return std::nullopt;
    return stream;
}

void xorInto(QByteArray &target, const QByteArray &stream)
{
    // XOR undoes itself, so the same call seals in secretKeyFile and opens in unseal. The stream
    // must be at least as long as the target.
    for (qsizetype i = 0; i < target.size(); ++i)
        target[i] = char(target[i] ^ stream[i]);
}

Outcome keyFault(const QString &text)
{
    return Outcome::failure(ErrorKind::Config, text);
}

// A .key file as read, its sealed part not yet opened.
struct SecretKeyFields
{
    bool encrypted = false;
    QByteArray salt;
    quint64 opsLimit = 0;
    quint64 memLimit = 0;
    QByteArray sealed; // key id + secret key + checksum; XORed with a stream when encrypted
};

// The text of a .key file into its fields: one base64 line, after an untrusted comment or alone.
Outcome parseSecretKeyFile(const QByteArray &text, SecretKeyFields *fields)
{
    QList<QByteArray> lines;
    // Blank lines are dropped and the rest trimmed, so CRLF line ends and a trailing newline do no
    // harm.
    for (const QByteArray &line : text.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    // Three lines, or two without the comment prefix, leave this empty, and an empty line carries
    // no key.
    const QByteArray encoded = lines.size() == 2 && lines[0].startsWith("untrusted comment:")
                                   ? lines[1]
                                   : (lines.size() == 1 ? lines[0] : QByteArray());
    const auto raw = Minisign::fromBase64(encoded, kSecretLineBytes);
    if (!raw || raw->mid(0, 2) != Minisign::legacyAlgorithm() ||
        raw->mid(4, 2) != kChecksumAlgorithm)
        return keyFault(QStringLiteral("not a minisign secret key"));
    const QByteArray kdf = raw->mid(2, 2);
    // Checked apart from the format above, so that a real minisign key with another protection
    // gets its own message.
    if (kdf != kScrypt && kdf != kNoKdf)
        return keyFault(
            QStringLiteral("the secret key is protected in a way this tool does not know"));
    fields->encrypted = kdf == kScrypt;
    fields->salt = raw->mid(6, kSaltBytes);
    fields->opsLimit = takeLittleEndian(*raw, 6 + kSaltBytes);
    fields->memLimit = takeLittleEndian(*raw, 6 + kSaltBytes + 8);
    fields->sealed = raw->mid(kHeaderBytes);
    return Outcome::success();
}

// Opens an encrypted key's sealed part in place with the stream its password derives; an
// unencrypted key is already open.
Outcome unseal(SecretKeyFields &fields, const QByteArray &password)
{
    if (!fields.encrypted)
        return Outcome::success();
    if (password.isEmpty())
        return keyFault(QStringLiteral("the secret key is encrypted: it needs its password"));
    // Must come before the derivation, which allocates what the file asks for. The comparison is
    // strict, so a key made with defaultLimits, whose memory limit equals the bound, still passes.
    if (fields.opsLimit > kMaxOpsLimit || fields.memLimit > kMaxMemLimit)
        return keyFault(QStringLiteral("cannot derive the key from the password (the key file asks "
                                       "for more than the stock tool ever does)"));
    // If this fails, the message shows the limit in MiB: 1073741824 >> 20 gives 1024.
    const auto stream = scryptStream(password, fields.salt, fields.opsLimit, fields.memLimit);
    // Within the bounds, the derivation fails only when the memory it needs cannot be had.
    if (!stream)
        return keyFault(QStringLiteral("not enough memory to unlock the key: its password "
                                       "protection needs %1 MiB at once (as the stock tool "
                                       "sets it); close other programs, or unlock it on a "
                                       "machine with more free memory")
                            .arg(fields.memLimit >> 20));
    // A wrong password goes unnoticed here: it merely yields noise, which checkUnsealed then
    // rejects.
    xorInto(fields.sealed, *stream);
    return Outcome::success();
}

// Whether an opened sealed part holds the key it claims: its checksum over algorithm, key id and
// secret key, and the public half the secret key carries.
Outcome checkUnsealed(const QByteArray &unsealed, bool encrypted)
{
    const QByteArray stored = unsealed.right(kChecksumBytes);
    // The algorithm bytes are not part of the sealed data, so they are put in front again to match
    // what secretKeyFile summed.
    QByteArray summed = Minisign::legacyAlgorithm() + unsealed.left(kSealedBytes - kChecksumBytes);
    QByteArray checksum(kChecksumBytes, '\0');
    crypto_generichash(bytesOf(checksum), kChecksumBytes, bytesOf(summed),
                       static_cast<unsigned long long>(summed.size()), nullptr, 0);
    sodium_memzero(summed.data(), static_cast<size_t>(summed.size()));

    // The stock tool leaves the checksum of an unencrypted key zeroed; for an encrypted one it is
    // what tells a wrong password.
    const bool zeroed = stored == QByteArray(kChecksumBytes, '\0');
    // An unencrypted key passes with either a correct checksum or a zeroed one, since
    // secretKeyFile writes a real checksum even without a password. An encrypted key must match.
    if (checksum != stored && (encrypted || !zeroed))
        return keyFault(encrypted ? QStringLiteral("wrong password")
                                  : QStringLiteral("the secret key is damaged"));

    // An Ed25519 secret key carries its public half; a mismatch means a damaged file.
    const unsigned char *secret = bytesOf(unsealed) + Minisign::KeyIdBytes;
    unsigned char derived[crypto_sign_PUBLICKEYBYTES];
    unsigned char scratch[crypto_sign_SECRETKEYBYTES];
    // The first 32 bytes of the secret key are its seed and the last 32 its public key. Deriving
    // the pair again from the seed gives a public half to compare with the stored one.
    crypto_sign_seed_keypair(derived, scratch, secret);
    sodium_memzero(scratch, sizeof scratch);
    // For an unencrypted key with a zeroed checksum, this is the one check that notices damage to
    // the secret key.
    if (sodium_memcmp(derived, secret + crypto_sign_SEEDBYTES, crypto_sign_PUBLICKEYBYTES) != 0)
        return keyFault(QStringLiteral("the secret key is damaged"));
    return Outcome::success();
}

} // namespace

MinisignSigner::~MinisignSigner()
{
    // The key lives in an array inside the object, so every copy of a signer has its own bytes and
    // wipes them here.
    sodium_memzero(m_secret.data(), m_secret.size());
}

MinisignSigner MinisignSigner::generate()
{
    MinisignSigner signer;
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        return signer;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(publicKey, signer.m_secret.data());
    signer.m_keyId = QByteArray(Minisign::KeyIdBytes, '\0');
    // The key id is random and not derived from the key; it is a label that ties signatures to
    // their public key.
    randombytes_buf(bytesOf(signer.m_keyId), static_cast<size_t>(signer.m_keyId.size()));
    return signer;
}

Outcome MinisignSigner::fromSecretKeyFile(const QByteArray &text, const QByteArray &password,
                                          std::optional<MinisignSigner> *signer)
{
    if (sodium_init() < 0)
        return keyFault(QStringLiteral("cannot start the cryptographic library (libsodium)"));
    SecretKeyFields fields;
    Outcome opened = parseSecretKeyFile(text, &fields);
    if (opened.ok())
        opened = unseal(fields, password);
    if (!opened.ok())
        return opened;

    // A reference, so that the wipe below reaches the opened bytes themselves; on a copy, data()
    // would detach and clear the wrong buffer.
    QByteArray &sealed = fields.sealed;
    const Outcome sound = checkUnsealed(sealed, fields.encrypted);
    // The caller's signer is assigned only after the checks pass; on failure it keeps its former
    // value.
    if (sound.ok()) {
        MinisignSigner made;
        made.m_keyId = sealed.left(Minisign::KeyIdBytes);
        const auto secret = sealed.cbegin() + Minisign::KeyIdBytes;
        std::copy(secret, secret + Minisign::SecretKeyBytes, made.m_secret.begin());
        *signer = made;
    }
    // Runs whether or not the checks passed, as the opened bytes are no longer needed either way.
    sodium_memzero(sealed.data(), static_cast<size_t>(sealed.size()));
    return sound;
}

Minisign::PublicKey MinisignSigner::publicKey() const
{
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    // Copies the public half out of the secret key, so the two cannot drift apart.
    crypto_sign_ed25519_sk_to_pk(key, m_secret.data());
    return {m_keyId, QByteArray(reinterpret_cast<const char *>(key), sizeof key)};
}

QByteArray MinisignSigner::publicKeyBase64() const
{
    const Minisign::PublicKey key = publicKey();
    return Minisign::toBase64(Minisign::legacyAlgorithm() + key.keyId + key.key);
}

QByteArray MinisignSigner::publicKeyFile() const
{
    return QByteArrayLiteral("untrusted comment: minisign public key ") +
           Minisign::keyIdText(m_keyId).toLatin1() + '\n' + publicKeyBase64() + '\n';
}

QByteArray MinisignSigner::secretKeyFile(const QByteArray &password, ScryptLimits limits) const
{
    const bool encrypt = !password.isEmpty();
    // Stays zeroed without a password, so the header keeps its fixed length. With one, a fresh
    // salt gives each file its own stream, even for the same key and password.
    QByteArray salt(kSaltBytes, '\0');
    if (encrypt)
        randombytes_buf(bytesOf(salt), static_cast<size_t>(salt.size()));

    QByteArray sealed = m_keyId + QByteArray(reinterpret_cast<const char *>(m_secret.data()),
                                             static_cast<qsizetype>(m_secret.size()));
    // Summed over the plain key, before sealing. The checksum is then appended and encrypted along
    // with it, so a password can be judged only after opening.
    QByteArray summed = Minisign::legacyAlgorithm() + sealed;
    QByteArray checksum(kChecksumBytes, '\0');
    crypto_generichash(bytesOf(checksum), kChecksumBytes, bytesOf(summed),
                       static_cast<unsigned long long>(summed.size()), nullptr, 0);
    sodium_memzero(summed.data(), static_cast<size_t>(summed.size()));
    sealed += checksum;
    if (encrypt) {
        const auto stream = scryptStream(password, salt, limits.opsLimit, limits.memLimit);
        // An empty result means the derivation failed; writeKeyFiles tests for it before it
        // touches the disk.
        if (!stream)
            return {};
        xorInto(sealed, *stream);
    }

    QByteArray line =
        Minisign::legacyAlgorithm() + (encrypt ? kScrypt : kNoKdf) + kChecksumAlgorithm + salt;
    // The limits are stored because unseal must derive with the same ones. Values above
    // kMaxOpsLimit or kMaxMemLimit would produce a file that unseal refuses.
    putLittleEndian(line, encrypt ? limits.opsLimit : 0);
    putLittleEndian(line, encrypt ? limits.memLimit : 0);
    line += sealed;
    const QByteArray comment = encrypt ? QByteArrayLiteral("minisign encrypted secret key")
                                       : QByteArrayLiteral("minisign unencrypted secret key");
    const QByteArray out =
        QByteArrayLiteral("untrusted comment: ") + comment + '\n' + Minisign::toBase64(line) + '\n';
    sodium_memzero(sealed.data(), static_cast<size_t>(sealed.size()));
    return out;
}

Outcome MinisignSigner::writeKeyFiles(const QString &publicKeyPath, const QString &secretKeyPath,
                                      const QByteArray &password, ScryptLimits limits) const
{
    const QByteArray secretText = secretKeyFile(password, limits);
    if (secretText.isEmpty())
        return Outcome::failure(ErrorKind::Config, QStringLiteral("cannot encrypt the secret key"));
    QFile secretFile(secretKeyPath);
    // NewOnly makes creation fail when the path exists. As this happens before the public key is
    // written, a refused secret path leaves an existing public key file untouched too.
    if (!secretFile.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return Outcome::failure(ErrorKind::Disk, secretFile.errorString());
    // write may only fill a buffer, so a full disk can first show up in flush. The partial file is
    // removed, or NewOnly would block the next attempt.
    if (secretFile.write(secretText) != secretText.size() || !secretFile.flush()) {
        // Taken before remove, which resets the file's error state.
        const QString why = secretFile.errorString();
        secretFile.remove();
        return Outcome::failure(ErrorKind::Disk, why);
    }
    secretFile.close();
    Platform::flushFile(secretKeyPath);
    // The public key goes last, as it can be computed again from the secret one.
    return AtomicFile::write(publicKeyPath, publicKeyFile());
}

QByteArray MinisignSigner::sign(const QByteArray &message) const
{
    QByteArray signature(Minisign::SignatureBytes, '\0');
    // No length is asked for, because an Ed25519 signature is always 64 bytes.
    crypto_sign_detached(bytesOf(signature), nullptr, bytesOf(message),
                         static_cast<unsigned long long>(message.size()), m_secret.data());
    return signature;
}

QByteArray MinisignSigner::assemble(const QByteArray &algorithm, const QByteArray &signature,
                                    const QByteArray &trustedComment) const
{
    // The second signature covers the first one plus the trusted comment, so neither can be
    // changed or swapped alone. The comment must hold no line end, or the four-line layout breaks.
    const QByteArray global = sign(signature + trustedComment);
    return QByteArrayLiteral("untrusted comment: signature from minisign secret key\n") +
           Minisign::toBase64(algorithm + m_keyId + signature) + '\n' +
           QByteArrayLiteral("trusted comment: ") + trustedComment + '\n' +
           Minisign::toBase64(global) + '\n';
}

QByteArray MinisignSigner::signatureFile(const QByteArray &content,
                                         const QByteArray &trustedComment, bool prehashed) const
{
    // The algorithm bytes must match what was signed, the hash or the content itself, since a
    // verifier picks its method by them.
    if (prehashed)
        return signatureFileForHash(Minisign::blake2b512(content), trustedComment);
    return assemble(Minisign::legacyAlgorithm(), sign(content), trustedComment);
}

QByteArray MinisignSigner::signatureFileForHash(const QByteArray &blake2b,
                                                const QByteArray &trustedComment) const
{
    // The hash is signed as it is given, so it must be the raw 64 bytes and not their hex text.
    return assemble(Minisign::hashedAlgorithm(), sign(blake2b), trustedComment);
}

Outcome MinisignSigner::signFile(const QString &path, qint64 timestamp) const
{
    // Only the last path component is signed, so a file can move to another directory but not be
    // renamed without disagreeing with its comment.
    const QByteArray name = QFileInfo(path).fileName().toUtf8();
    // The trusted comment is one line of tab-separated fields; a name that breaks either rule
    // could not be checked against it.
    if (name.isEmpty() || name.contains('\t') || name.contains('\n') || name.contains('\r'))
        return Outcome::failure(
            ErrorKind::Config,
            QStringLiteral("the file's name cannot be signed (it holds a tab or a line end)"));
    const auto hash = Minisign::blake2b512File(path);
    if (!hash)
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("cannot read the file to sign"));
    // With timestamp 1000 and path out/app.zip this gives "timestamp:1000", "file:app.zip" and
    // "hashed", joined by tabs.
    const QByteArray comment = QByteArrayLiteral("timestamp:") + QByteArray::number(timestamp) +
                               QByteArrayLiteral("\tfile:") + name + QByteArrayLiteral("\thashed");
    return AtomicFile::write(ServerLayout::signatureName(path),
                             signatureFileForHash(*hash, comment));
}
