/*
 * Reads the key files an operator names and turns them into what the commands work with: a checked
 * public key text, a list of keys in one setting, or an opened signer. The readers build on read,
 * and a failure names the file at fault. openSecret looks into the key text first, so that a
 * password is asked for only when the key needs one.
 */
#include "KeyFiles.h"

#include "formats/Minisign.h"

#include <QFile>
#include <QList>

namespace KeyFiles {

namespace {

bool isEncryptedSecretKey(const QByteArray &text)
{
    // In minisign's format the second line is base64 whose bytes 2 and 3 name the key derivation,
    // "Sc" for scrypt. A text of one line gives an empty value here and counts as unencrypted,
    // which leaves its refusal to fromSecretKeyFile.
    const QList<QByteArray> lines = text.split('\n');
    const QByteArray decoded = QByteArray::fromBase64(lines.value(1).trimmed());
    return decoded.mid(2, 2) == "Sc";
}

} // namespace

Outcome read(const QString &path, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Outcome::failure(ErrorKind::Config,
                                path + QStringLiteral(": ") + file.errorString());
    *bytes = file.read(1 << 20);
    return Outcome::success();
}

Outcome readPublic(const QString &path, QByteArray *text)
{
    const Outcome loaded = read(path, text);
    if (!loaded.ok())
        return loaded;
    if (!Minisign::parsePublicKey(*text))
        return Outcome::failure(ErrorKind::Config,
                                path + QStringLiteral(" is not a minisign public key"));
    return Outcome::success();
}

Outcome readPublicKeys(const QStringList &paths, QByteArray *text)
{
    QList<QByteArray> lines;
    for (const QString &path : paths) {
        QByteArray file;
        const Outcome read = readPublic(path, &file);
        if (!read.ok())
            return read;
        // Dereferenced unchecked below, since readPublic has just parsed the same bytes.
        // Rebuilding the line from the parsed parts gives one key one spelling, so files A, B, A
        // yield "A B".
        const auto key = Minisign::parsePublicKey(file);
        const QByteArray line =
            Minisign::toBase64(Minisign::legacyAlgorithm() + key->keyId + key->key);
        if (!lines.contains(line))
            lines << line;
    }
    *text = lines.join(' ');
    return Outcome::success();
}

Outcome openSecret(const QString &secretKeyPath, const PasswordSource &password,
                   const ToolOutput::Progress &progress, std::optional<MinisignSigner> *signer)
{
    QByteArray keyText;
    const Outcome loaded = read(secretKeyPath, &keyText);
    if (!loaded.ok())
        return loaded;
    // Stays empty for an unencrypted key.
    QByteArray typed;
    const bool encrypted = isEncryptedSecretKey(keyText);
    if (encrypted) {
        const Outcome given = password(false, &typed);
        if (!given.ok())
            return given;
        // scrypt takes seconds and a gigabyte, as the stock tool's does.
        if (progress)
            progress(QStringLiteral("unlocking the key…"), 0, -1);
    }
    const Outcome opened = MinisignSigner::fromSecretKeyFile(keyText, typed, signer);
    if (!opened.ok())
        return Outcome::failure(opened.kind, secretKeyPath + QStringLiteral(": ") + opened.message);
    return opened;
}

QByteArray signedComment(const QString &name, qint64 bytes, qint64 timestamp)
{
    // bytes must be the size of the archive as published, which add takes from the staged copy
    // after it was cut into chunks.
    return "timestamp:" + QByteArray::number(timestamp) + "\tfile:" + name.toLatin1() +
           "\tsize:" + QByteArray::number(bytes) + "\thashed";
}

} // namespace KeyFiles
