/*
 * Judges an archive together with its signature file, in an order that keeps refusals cheap.
 * verdict settles the signature's envelope first, then starts a BackgroundScan and, where a hash
 * is needed and not given, hashes the file at the same time, and at last verifies the signature
 * with that hash. A signature refusal is returned ahead of a scan refusal, so when both fail the
 * caller hears of the signature.
 */
#include "ArchiveCheck.h"

#include "BackgroundScan.h"
#include "VerdictWords.h"
#include "formats/Blake2bStream.h"
#include "formats/Minisign.h"
#include "source/ServerLayout.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ArchiveCheck {

namespace {

// At most 64 KiB are read, and a file that cannot be opened gives an empty array rather than an
// error of its own.
QByteArray readSignature(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(64 * 1024) : QByteArray();
}

} // namespace

Outcome verdict(const QString &publicKeyText, const QString &archivePath, const QString &name,
                const ToolOutput::Progress &progress, const QByteArray &knownBlake2b)
{
    const QString signaturePath = ServerLayout::signatureName(archivePath);
    // The cheap part first: a signature by another key or for another name costs no pass over
    // the archive, and verifyFile says which it is before it would read a byte of it.
    const QByteArray signatureFile = readSignature(signaturePath);
    const auto signature = Minisign::parseSignature(signatureFile);
    const auto refusedSignature = [&](Minisign::Verdict verdict) {
        return Outcome::failure(ErrorKind::Signature,
                                VerdictWords::explain(verdict, publicKeyText, signatureFile));
    };
    const auto key = Minisign::parsePublicKey(publicKeyText.trimmed().toUtf8());
    if (!signature || !key ||
        Minisign::checkEnvelope(*key, *signature, name) != Minisign::Verdict::Authentic) {
        const Minisign::Verdict early =
            Minisign::verifyFile(publicKeyText, archivePath, signaturePath, name);
        if (early != Minisign::Verdict::Authentic)
            return refusedSignature(early);
    }

    const qint64 size = QFileInfo(archivePath).size();
    const QString what = QStringLiteral("checking ") + name;
    const auto report = [&](qint64 done) {
        if (progress)
            progress(what, done, size);
    };
    BackgroundScan scan(archivePath);
    std::optional<QByteArray> hash;
    // A hash of another length, the empty default included, is ignored and taken afresh below if
    // the signature is prehashed.
    if (knownBlake2b.size() == Minisign::HashBytes)
        hash = knownBlake2b;
    // Starting at size lets the scan alone drive the progress when nothing is hashed here; the
    // hashing branch sets it to 0 and counts up.
    qint64 hashed = size;
    if (!hash && signature && signature->prehashed()) {
        hashed = 0;
        hash = Blake2bStream::ofFile(archivePath, [&](qint64 done) {
            hashed = done;
            report(scan.alongWith(done, size));
        });
    }
    const Outcome scanned = scan.wait(size, [&](qint64 read) { report(std::min(hashed, read)); });

    const Minisign::Verdict authenticity = Minisign::verifyFile(
        publicKeyText, archivePath, signaturePath, name, hash.value_or(QByteArray()));
    if (authenticity != Minisign::Verdict::Authentic)
        return refusedSignature(authenticity);
    if (!scanned.ok())
        return Outcome::failure(ErrorKind::Archive,
                                QStringLiteral("refused by the updater: ") + scanned.message);
    return Outcome::success();
}

} // namespace ArchiveCheck
