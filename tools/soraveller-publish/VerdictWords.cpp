#include "VerdictWords.h"

namespace VerdictWords {

namespace {

// The verdicts that need nothing from the files to be told.
struct Plain
{
    Minisign::Verdict verdict;
    const char *words;
};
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
    const auto key = Minisign::parsePublicKey(publicKeyText.trimmed().toUtf8());
    const auto signature = Minisign::parseSignature(signatureFile);
    if (verdict == Minisign::Verdict::OtherKey) {
        if (!key || !signature)
            return QStringLiteral("signed with another key than the one given");
        return QStringLiteral("signed with key id %1, not with the key given (key id %2)")
            .arg(Minisign::keyIdText(signature->keyId), Minisign::keyIdText(key->keyId));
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
    return QStringLiteral("%1; players see \"Unzip: %2\"")
        .arg(cause(verdict, publicKeyText, signatureFile), Minisign::describe(verdict));
}

} // namespace VerdictWords
