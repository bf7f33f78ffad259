#pragma once

#include <QByteArray>

// A publisher's key pair and minisign signatures made straight with libsodium, apart from the
// code under test, so that a test can also make every kind of wrong signature.
class SigningFixture
{
public:
    SigningFixture();

    QByteArray keyId() const { return m_keyId; }
    // "Ed" + key id + key, base64: the form of the PublicKey setting.
    QByteArray publicKeyLine() const;
    // The two-line .pub file.
    QByteArray publicKeyFile() const;

    // BLAKE2b-512, straight from libsodium: what a prehashed signature covers.
    static QByteArray blake2b(const QByteArray &content);

    // The trusted comment the stock tool writes for "-Sm name".
    static QByteArray trustedCommentFor(const QByteArray &fileName, bool prehashed = true);

    // A whole .minisig text. algorithm "ED" signs the BLAKE2b-512 of content, "Ed" the content
    // itself; keyId, when given, is written in place of this key's own.
    QByteArray sign(const QByteArray &content, const QByteArray &trustedComment,
                    const QByteArray &algorithm = QByteArrayLiteral("ED"),
                    const QByteArray &keyId = {}) const;

private:
    QByteArray m_keyId;
    QByteArray m_public;
    QByteArray m_secret;
};
