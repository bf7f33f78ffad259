/*
 * Gives the archives of a server folder their missing or failing indices. read must succeed before
 * run, since it sets the path and the folder that run walks. For each archive present, indexOne
 * verifies the archive's signature and then keeps the index, signs it again or writes a new one;
 * writeInChunks may replace the archive and its signature as well. A fault is reported and
 * counted, and the walk goes on. The figures gather in members that run does not reset, so a
 * second run on the same object would add to them.
 */
#include "IndexCommand.h"

#include "ArchiveCopy.h"
#include "IndexCheck.h"
#include "IndexWriter.h"
#include "Interruption.h"
#include "KeyFiles.h"
#include "ServedModes.h"
#include "VerdictWords.h"
#include "formats/Minisign.h"
#include "signing/MinisignSigner.h"
#include "source/ServerLayout.h"
#include "util/AtomicFile.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>

IndexCommand::IndexCommand(ToolOutput::Lines out, ToolOutput::Progress progress)
    : m_out(std::move(out)), m_progress(std::move(progress))
{
}

Outcome IndexCommand::read(const QString &serverFolder)
{
    m_path = serverFolder;
    m_folder = ServerFolder(serverFolder);
    const Outcome read = m_folder.read();
    if (!read.ok())
        return read;
    // Tested apart from the read, which can succeed although the folder has no count; run needs
    // the count as the end of its walk.
    if (!m_folder.hasCount())
        return Outcome::failure(ErrorKind::Config,
                                ServerLayout::countName() + QStringLiteral(" is missing"));
    return Outcome::success();
}

Outcome IndexCommand::run(const MinisignSigner &signer, qint64 timestamp)
{
    int faults = 0;
    // Only the archives that are there: a count far above them costs nothing.
    for (qint64 i = m_folder.nextArchiveFrom(0); i < m_folder.count();
         i = m_folder.nextArchiveFrom(i + 1)) {
        if (!indexOne(signer, timestamp, ServerLayout::archiveName(double(i))))
            ++faults;
    }
    m_out(QStringLiteral("%1 index(es) written, %2 kept%3; %4 fault(s).")
              .arg(m_written)
              .arg(m_kept)
              .arg(m_resigned > 0 ? QStringLiteral(", %1 signed again").arg(m_resigned) : QString())
              .arg(faults));
    // The kind is Signature whatever the single faults were, a disk error included; their own
    // reasons are in the lines already printed.
    return faults == 0
               ? Outcome::success()
               : Outcome::failure(ErrorKind::Signature, QStringLiteral("%1 fault(s)").arg(faults));
}

bool IndexCommand::indexOne(const MinisignSigner &signer, qint64 timestamp, const QString &name)
{
    // own is the signer's key alone, key the list that also holds the accepted ones. Both are
    // needed: key decides whether an archive or index is acceptable at all, own whether the index
    // verifies with the signing key by itself.
    const QString own = QString::fromLatin1(signer.publicKeyBase64());
    const QString key = m_accepted.isEmpty() ? own : own + u' ' + m_accepted;
    const QString path = QDir(m_path).filePath(name);
    if (m_progress)
        m_progress(QStringLiteral("verifying ") + name, 0, -1);
    const QString signaturePath = ServerLayout::signatureName(path);
    // Comes before any work on the index, because a signed index vouches for the archive it
    // describes; an archive that fails here must not get one.
    const Minisign::Verdict verdict = Minisign::verifyFile(key, path, signaturePath, name);
    if (verdict != Minisign::Verdict::Authentic) {
        // Read only to word the fault; a signature file that cannot be opened is passed on as
        // empty bytes.
        QFile signature(signaturePath);
        const QByteArray signatureFile =
            signature.open(QIODevice::ReadOnly) ? signature.read(64 * 1024) : QByteArray();
        m_out(name + QStringLiteral(": FAULT: no index written: ") +
              VerdictWords::explain(verdict, key, signatureFile));
        return false;
    }
    const IndexCheck::Verdict present = IndexCheck::inFolder(key, path, name);
    // The second check runs only on an index that the whole list accepts. If it fails with own
    // alone, the signature is by another accepted key, and the content is good.
    if (present.state == IndexCheck::State::Good &&
        IndexCheck::inFolder(own, path, name).state != IndexCheck::State::Good) {
        // Verified by a key the folder has used, but not by this one: players whose
        // updater.ini lists this key alone could neither catch up with it nor repair.
        const Outcome signedAgain =
            IndexWriter::sign(m_path, name, present.text, signer, timestamp);
        if (!signedAgain.ok()) {
            m_out(name + QStringLiteral(": FAULT: ") + signedAgain.message);
            return false;
        }
        ++m_resigned;
        m_out(name + QStringLiteral(": index signed again with key id %1")
                         .arg(Minisign::keyIdText(signer.keyId())));
        return true;
    }
    // Reached by a good index only if it also verifies with the signer's own key, so nothing has
    // to be written.
    if (present.state == IndexCheck::State::Good) {
        ++m_kept;
        m_out(name + QStringLiteral(": index kept"));
        return true;
    }
    if (m_progress)
        m_progress(QStringLiteral("indexing ") + name, 0, -1);
    QString done;
    // The signature verified above; whose key made it is in its key id, no second read needed.
    QFile signatureFile(signaturePath);
    const auto signature = signatureFile.open(QIODevice::ReadOnly)
                               ? Minisign::parseSignature(signatureFile.read(64 * 1024))
                               : std::nullopt;
    // A signature that cannot be read or parsed at this point counts as not the signer's own,
    // which leads to publish and not to writeInChunks, the route that may replace the archive.
    const bool ownKey = signature && signature->keyId == signer.keyId();
    const Outcome written = ownKey ? writeInChunks(signer, timestamp, name, &done)
                                   : IndexWriter::publish(m_path, name, signer, timestamp);
    if (!written.ok()) {
        m_out(name + QStringLiteral(": FAULT: ") + written.message);
        return false;
    }
    ++m_written;
    // A Bad index ends here too, replaced with its reason shown. done stays empty unless
    // writeInChunks replaced the archive.
    m_out(name +
          (present.state == IndexCheck::State::Bad
               ? QStringLiteral(": index replaced (%1)").arg(present.why)
               : QStringLiteral(": index written")) +
          done);
    return true;
}

Outcome IndexCommand::writeInChunks(const MinisignSigner &signer, qint64 timestamp,
                                    const QString &name, QString *done)
{
    const QString path = QDir(m_path).filePath(name);
    const QString chunkedPath = ArchiveCopy::chunkedPath(m_path, name);
    const Interruption::Held held(chunkedPath);
    ChunkedArchive::Result chunked;
    Outcome step = ChunkedArchive::make(
        path, chunkedPath, ChunkCutter::Parameters(),
        [&](qint64 at, qint64 total) {
            if (m_progress)
                m_progress(QStringLiteral("cutting ") + name + QStringLiteral(" into chunks"), at,
                           total);
        },
        &chunked);
    ArchiveIndex index;
    // The index has to describe the bytes that will be served, hence the rewritten copy when there
    // is one. Each of these steps runs only if the one before succeeded, so the first failure is
    // what step still holds at the test below.
    if (step.ok())
        step = IndexWriter::build(chunked.rewritten ? chunkedPath : path, &index, path);
    if (step.ok())
        step = IndexWriter::addChunks(&index, chunked, path);
    // Two cases leave here, both without touching the archive or its signature: a failed step, and
    // an archive that needed no rewriting, for which only the index is written. The chunked file
    // is of no use in either.
    if (!step.ok() || !chunked.rewritten) {
        QFile::remove(chunkedPath);
        return step.ok() ? IndexWriter::write(m_path, name, index, signer, timestamp) : step;
    }
    // The archive and its new signature one right after the other: a player who reads them
    // between the two finds an archive its signature does not cover, refuses it and takes it
    // again at its next run; one who had begun the old archive is sent the new one whole, its
    // validator having changed.
    const QString signaturePath = ServerLayout::signatureName(path);
    const Interruption::Held heldSignature(
        QDir(m_path).filePath(AtomicFile::temporaryName(ServerLayout::signatureName(name))));
    QString why;
    // The modes are set on the copy before it takes the archive's name, so the archive does not
    // appear there without them; if that fails, the replacement is not tried.
    if (!ServedModes::apply(chunkedPath, m_path) ||
        !Platform::replaceFile(chunkedPath, path, &why)) {
        QFile::remove(chunkedPath);
        return Outcome::failure(
            ErrorKind::Disk,
            QStringLiteral("cannot replace %1 (%2); it is unchanged").arg(path, why));
    }
    // Signs the hash already held in the index, which was built from the chunked copy, so the
    // replaced archive need not be read again.
    step = AtomicFile::write(
        signaturePath,
        signer.signatureFileForHash(index.archiveHash(),
                                    KeyFiles::signedComment(name, index.archiveSize(), timestamp)),
        ServedModes::forFolder(m_path));
    // The new archive is already in place under a signature that does not cover it, so the message
    // tells the operator that the file did change. A later run would stop at this archive's
    // verification.
    if (!step.ok())
        return Outcome::failure(step.kind, QStringLiteral("%1 was deflated again but its new "
                                                          "signature could not be written (%2)")
                                               .arg(path, step.message));
    // Written last, because it describes the new archive. If this fails, the archive and its
    // signature already agree, and a later run can get past the verification and write the index.
    step = IndexWriter::write(m_path, name, index, signer, timestamp);
    *done = QStringLiteral("; the archive deflated again in chunks (%1 compressed bytes before, "
                           "%2 after) and signed again with key id %3")
                .arg(chunked.compressedBefore)
                .arg(chunked.compressedAfter)
                .arg(Minisign::keyIdText(signer.keyId()));
    return step;
}
