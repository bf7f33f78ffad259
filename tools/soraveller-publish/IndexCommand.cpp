#include "IndexCommand.h"

#include "IndexCheck.h"
#include "IndexWriter.h"
#include "VerdictWords.h"
#include "formats/Minisign.h"
#include "signing/MinisignSigner.h"
#include "source/ServerLayout.h"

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
    return faults == 0
               ? Outcome::success()
               : Outcome::failure(ErrorKind::Signature, QStringLiteral("%1 fault(s)").arg(faults));
}

bool IndexCommand::indexOne(const MinisignSigner &signer, qint64 timestamp, const QString &name)
{
    const QString own = QString::fromLatin1(signer.publicKeyBase64());
    const QString key = m_accepted.isEmpty() ? own : own + u' ' + m_accepted;
    const QString path = QDir(m_path).filePath(name);
    if (m_progress)
        m_progress(QStringLiteral("verifying ") + name, 0, -1);
    const QString signaturePath = ServerLayout::signatureName(path);
    const Minisign::Verdict verdict = Minisign::verifyFile(key, path, signaturePath, name);
    if (verdict != Minisign::Verdict::Authentic) {
        QFile signature(signaturePath);
        const QByteArray signatureFile =
            signature.open(QIODevice::ReadOnly) ? signature.read(64 * 1024) : QByteArray();
        m_out(name + QStringLiteral(": FAULT: no index written: ") +
              VerdictWords::explain(verdict, key, signatureFile));
        return false;
    }
    const IndexCheck::Verdict present = IndexCheck::inFolder(key, path, name);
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
    if (present.state == IndexCheck::State::Good) {
        ++m_kept;
        m_out(name + QStringLiteral(": index kept"));
        return true;
    }
    if (m_progress)
        m_progress(QStringLiteral("indexing ") + name, 0, -1);
    const Outcome written = IndexWriter::publish(m_path, name, signer, timestamp);
    if (!written.ok()) {
        m_out(name + QStringLiteral(": FAULT: ") + written.message);
        return false;
    }
    ++m_written;
    m_out(name + (present.state == IndexCheck::State::Bad
                      ? QStringLiteral(": index replaced (%1)").arg(present.why)
                      : QStringLiteral(": index written")));
    return true;
}
