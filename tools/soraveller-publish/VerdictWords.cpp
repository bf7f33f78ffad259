/*
 * Turns a signature verdict into a phrase the operator can act on. Verdicts with a fixed wording
 * come straight from a table; the others are worded from the public keys and the signature, which
 * are parsed again here because the verdict carries no details. The longer form puts the player's
 * own message behind that phrase.
 */
#include "VerdictWords.h"

#include <QStringList>

namespace VerdictWords {

namespace {

// The verdicts that need nothing from the files to be told.
struct Plain
{
    Minisign::Verdict verdict;
    const char *words;
};
// A verdict without a row here falls through to the code in cause, which asks for OtherKey by name
// and treats whatever is left as a signature made for another name. A new verdict therefore needs
// a row or a branch of its own.
const Plain kPlain[] = {
    {Minisign::Verdict::Authentic, "authentic"},
    {Minisign::Verdict::NoKey, "no public key to check it with"},
    {Minisign::Verdict::MalformedKey, "the public key is not a minisign public key"},
    {Minisign::Verdict::ArchiveUnreadable, "the archive cannot be read"},
    {Minisign::Verdict::SignatureMissing, "its signature is missing"},
    {Minisign::Verdict::MalformedSignature, "its signature is damaged or not in minisign's format"},
    {Minisign::Verdict::Mismatch,
     "the signature does not match: the archive was changed after signing"},
};

} // namespace

QString cause(Minisign::Verdict verdict, const QString &publicKeyText,
              const QByteArray &signatureFile)
{
    for (const Plain &plain : kPlain) {
        if (plain.verdict == verdict)
            return QString::fromUtf8(plain.words);
    }
    const QList<Minisign::PublicKey> keys = Minisign::parsePublicKeys(publicKeyText.toUtf8());
    const auto signature = Minisign::parseSignature(signatureFile);
    if (verdict == Minisign::Verdict::OtherKey) {
        // Either text may fail to parse, and signature must not be dereferenced when empty, so the
        // sentence then does without key ids.
        if (keys.isEmpty() || !signature)
            return QStringLiteral("signed with another key than the one given");
        QStringList ids;
        for (const Minisign::PublicKey &key : keys)
            ids << Minisign::keyIdText(key.keyId);
        // One key gives "the key given (key id A)", two give "the keys given (key ids A, B)".
        return QStringLiteral("signed with key id %1, not with %2 (key id%3 %4)")
            .arg(Minisign::keyIdText(signature->keyId),
                 ids.size() == 1 ? QStringLiteral("the key given")
                                 : QStringLiteral("the keys given"),
                 ids.size() == 1 ? QString() : QStringLiteral("s"), ids.join(QStringLiteral(", ")));
    }
    // The one left: a genuine signature made for another name.
    const auto signedName =
        signature ? Minisign::signedFileName(signature->trustedComment) : std::nullopt;
    if (!signedName)
        return QStringLiteral("its signature names no single file");
    return QStringLiteral("its signature was made for %1 (published files must never be renamed)")
        .arg(QString::fromUtf8(*signedName));
}

QString explain(Minisign::Verdict verdict, const QString &publicKeyText,
                const QByteArray &signatureFile)
{
    // Both texts go into one arg call, which fills the places in a single pass; a "%2" inside a
    // file name quoted by cause is not taken for a place.
    return QStringLiteral("%1; players see \"Unzip: %2\"")
        .arg(cause(verdict, publicKeyText, signatureFile), Minisign::describe(verdict));
}

} // namespace VerdictWords
