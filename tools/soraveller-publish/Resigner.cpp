/*
 * Replaces the signature of a published archive, and that of its index when the index still
 * verifies, using the given secret key. The run is ordered as checks first and writes last: the
 * server folder, the old key's verdict on archive and index, then the secret key itself. The
 * archive is hashed once here, and that hash serves both the old signature's verdict and the new
 * signature. A step that fails ends the run with its outcome, so later steps can rely on the
 * earlier ones.
 */
#include "Resigner.h"

#include "ArchiveCheck.h"
#include "IndexCheck.h"
#include "IndexWriter.h"
#include "Interruption.h"
#include "KeyGuard.h"
#include "ServedModes.h"
#include "ServerFolder.h"
#include "formats/Blake2bStream.h"
#include "formats/Minisign.h"
#include "source/ServerLayout.h"
#include "util/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

Outcome fail(const QString &why)
{
    return Outcome::failure(ErrorKind::Config, why);
}

} // namespace

Resigner::Resigner(ToolOutput::Lines out, KeyFiles::PasswordSource password,
                   ToolOutput::Progress progress)
    : m_out(std::move(out)), m_password(std::move(password)), m_progress(std::move(progress))
{
}

Outcome Resigner::run(const QString &serverFolder, qint64 index, const QString &secretKeyPath,
                      const QString &oldPublicKeyPath, qint64 timestamp, bool newKey)
{
    ServerFolder folder(serverFolder);
    Outcome step = folder.read();
    if (!step.ok())
        return step;
    const QString name = ServerLayout::archiveName(double(index));
    // The index counts from zero: with 5 published updates 0 to 4 pass and 5 is refused. The
    // closing message adds one, so index 4 is reported as update 5.
    if (index >= folder.count() || !folder.holdsArchive(index))
        return fail(QStringLiteral("%1 is not published in %2 (%3 says %4): resign mends the "
                                   "signature of an archive players can already get")
                        .arg(name, serverFolder, ServerLayout::countName())
                        .arg(folder.count()));
    const QString archive = QDir(serverFolder).filePath(name);
    QByteArray oldKey;
    step = KeyFiles::readPublic(oldPublicKeyPath, &oldKey);
    if (!step.ok())
        return step;
    // The archive stays as it is; what it holds must be what the old signature signed, or a
    // new signature would vouch for bytes nobody vouched for.
    const QString what = QStringLiteral("checking ") + name;
    // This size scales the progress line and also goes into the signed comment of the new
    // signature.
    const qint64 size = QFileInfo(archive).size();
    const auto hash = Blake2bStream::ofFile(archive, [&](qint64 done) {
        if (m_progress)
            m_progress(what, done, size);
    });
    if (!hash)
        return fail(archive + QStringLiteral(": cannot be read"));
    // The verdict is given the hash computed above, the same one that is signed at the end, so old
    // and new signature speak of the same bytes.
    step = ArchiveCheck::verdict(QString::fromLatin1(oldKey), archive, name, m_progress, *hash);
    if (!step.ok())
        return fail(QStringLiteral("%1: the old signature does not vouch for these bytes (%2); "
                                   "resign signs only an archive its old signature still "
                                   "covers. Nothing was changed")
                        .arg(name, step.message));
    // Its index, when it has one, is held to the same rule: signed again only while the old key
    // still vouches for it and it still describes the archive.
    const QString indexName = ServerLayout::indexName(name);
    // There are more outcomes than two: Bad stops the run, Good gets the index signed again, and
    // any other state leaves the index alone while the archive is still re-signed.
    const IndexCheck::Verdict indexed =
        IndexCheck::inFolder(QString::fromLatin1(oldKey), archive, name);
    if (indexed.state == IndexCheck::State::Bad)
        return fail(QStringLiteral("%1: %2; resign signs an index again only while its old "
                                   "signature covers it and it matches the archive. Move %1 "
                                   "and %3 away, resign, then run index to write a fresh one. "
                                   "Nothing was changed")
                        .arg(indexName, indexed.why, ServerLayout::signatureName(indexName)));
    // The secret key is opened only after archive and index have passed, so the refusals above
    // come before a password is needed.
    std::optional<MinisignSigner> signer;
    step = KeyFiles::openSecret(secretKeyPath, m_password, m_progress, &signer);
    // The signer holds a value only once openSecret has succeeded, so the key check that
    // dereferences it must stay behind this test. A failure of either ends at the return below.
    if (step.ok())
        step = KeyGuard::check(folder, secretKeyPath, signer->keyId(), index, newKey);
    if (!step.ok())
        return step;
    const QString signature = ServerLayout::signatureName(archive);
    // This has to be a named local: it lives until run returns and so spans both writes below. For
    // an archive x its path is a dot, the signature name of x and .tmp, inside the server folder.
    const Interruption::Held held(QDir(serverFolder)
                                      .filePath(QStringLiteral(".") +
                                                ServerLayout::signatureName(name) +
                                                QStringLiteral(".tmp")));
    // What verified is signed, not the file read again: a change meanwhile gets no signature.
    if (indexed.state == IndexCheck::State::Good)
        step = IndexWriter::sign(serverFolder, name, indexed.text, *signer, timestamp);
    if (!step.ok())
        return step;
    step = AtomicFile::write(
        signature,
        signer->signatureFileForHash(*hash, KeyFiles::signedComment(name, size, timestamp)),
        ServedModes::forFolder(serverFolder));
    // The kind of the failure is kept and only the text is extended, unlike the refusals above,
    // which go through fail and become Config errors.
    if (!step.ok())
        return Outcome::failure(step.kind,
                                QStringLiteral("cannot write %1: %2").arg(signature, step.message));
    m_out(QStringLiteral("Re-signed %1 (update %2) with key id %3; the archive is unchanged.")
              .arg(name)
              .arg(index + 1)
              .arg(Minisign::keyIdText(signer->keyId())));
    if (indexed.state == IndexCheck::State::Good)
        m_out(QStringLiteral("Re-signed %1 too; it is unchanged.").arg(indexName));
    return Outcome::success();
}
