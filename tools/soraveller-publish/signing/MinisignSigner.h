#pragma once

#include "formats/Minisign.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// The publisher's side of the signatures: key pairs and .minisig files in the stock tool's
// formats, so that either tool can sign and either can verify. The secret key is wiped from
// memory when the signer goes.
class MinisignSigner
{
public:
    // Cost of the scrypt derivation that protects an encrypted secret key file.
    struct ScryptLimits
    {
        quint64 opsLimit;
        quint64 memLimit;
    };
    // The stock tool's own cost, so that the files it reads feel no different.
    static ScryptLimits defaultLimits() { return {33554432, 1073741824}; }

    static MinisignSigner generate();
    // The text of a .key file into signer. The password is needed only for an encrypted key; a
    // wrong one is caught by the key's checksum.
    static Outcome fromSecretKeyFile(const QByteArray &text, const QByteArray &password,
                                     std::optional<MinisignSigner> *signer);

    MinisignSigner(const MinisignSigner &other) = default;
    MinisignSigner &operator=(const MinisignSigner &other) = default;
    ~MinisignSigner();

    QByteArray keyId() const { return m_keyId; }
    Minisign::PublicKey publicKey() const;
    // The one-line form that the updater's PublicKey setting holds.
    QByteArray publicKeyBase64() const;
    // The two-line .pub file.
    QByteArray publicKeyFile() const;
    // The two-line .key file; an empty password leaves the key unencrypted, as "-W" does.
    QByteArray secretKeyFile(const QByteArray &password = {},
                             ScryptLimits limits = defaultLimits()) const;
    // Writes both files; an existing secret key file is never overwritten, and the new one is
    // readable by its owner alone from the moment it exists.
    Outcome writeKeyFiles(const QString &publicKeyPath, const QString &secretKeyPath,
                          const QByteArray &password = {},
                          ScryptLimits limits = defaultLimits()) const;

    // A whole .minisig text for bytes in memory, "ED" (over their hash) or "Ed" (over them).
    QByteArray signatureFile(const QByteArray &content, const QByteArray &trustedComment,
                             bool prehashed = true) const;
    // The same for an already computed BLAKE2b-512, which is what an "ED" signature covers.
    QByteArray signatureFileForHash(const QByteArray &blake2b,
                                    const QByteArray &trustedComment) const;
    // Signs the file at path as the stock tool's "-Sm" does, hashing it as a stream, and writes
    // path + ".minisig" with the trusted comment "timestamp:<unix>\tfile:<name>\thashed".
    Outcome signFile(const QString &path, qint64 timestamp) const;

private:
    MinisignSigner() = default;

    QByteArray sign(const QByteArray &message) const;
    QByteArray assemble(const QByteArray &algorithm, const QByteArray &signature,
                        const QByteArray &trustedComment) const;

    QByteArray m_keyId;
    std::array<unsigned char, Minisign::SecretKeyBytes> m_secret{};
};
