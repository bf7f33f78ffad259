/*
 * Checks a published folder as a whole and prints a line for each finding. run() reads the folder,
 * tries to fold the whole history, then has checkCounted() go through the counted archives and
 * reportStrays() through the files that do not belong. Both add to the shared counts of faults and
 * warnings, which run() sums up in the last line; only faults make the outcome a failure.
 * checkCounted() also gathers which archives have an index, so the warnings about missing ones can
 * come only after it.
 */
#include "FolderCheck.h"

#include "ArchiveCheck.h"
#include "HistoryFold.h"
#include "IndexCheck.h"
#include "PlayersPath.h"
#include "ServedModes.h"
#include "ServerFolder.h"
#include "formats/Minisign.h"
#include "source/ServerLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

// The size a signature file names, whether or not it verifies: check reports the mismatch by
// itself, so the operator sees which of the two changed.
std::optional<qint64> signedSizeOf(const QString &signaturePath)
{
    QFile file(signaturePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reading is capped at 64 KiB, so a huge file under a signature's name is not loaded whole.
    const auto signature = Minisign::parseSignature(file.read(64 * 1024));
    return signature ? Minisign::signedSize(signature->trustedComment) : std::nullopt;
}

// The key id a signature file names, whether or not it verifies.
QByteArray signerOf(const QString &signaturePath)
{
    QFile file(signaturePath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const auto signature = Minisign::parseSignature(file.read(64 * 1024));
    return signature ? signature->keyId : QByteArray();
}

} // namespace

// m_repeats is given the member because the parameter has been moved from by then. Members are
// initialised in the order the class declares them, so m_progress has to stay declared before
// m_repeats.
FolderCheck::FolderCheck(ToolOutput::Lines out, ToolOutput::Progress progress,
                         QString publicKeyText)
    : m_out(std::move(out)), m_progress(std::move(progress)),
      m_publicKeyText(std::move(publicKeyText)), m_repeats(m_progress)
{
}

// The count and the line go together here, so the total in the last line matches the faults
// printed.
void FolderCheck::fault(const QString &name, const QString &why)
{
    ++m_faults;
    m_out(name + QStringLiteral(": FAULT: ") + why);
}

Outcome FolderCheck::run(const QString &serverFolder)
{
    ServerFolder folder(serverFolder);
    // A folder that cannot be read, or that has no count, ends the run with a failure and no
    // summary line.
    const Outcome read = folder.read();
    if (!read.ok())
        return read;
    const QString countName = ServerLayout::countName();
    if (!folder.hasCount())
        return Outcome::failure(ErrorKind::Config, countName + QStringLiteral(" is missing"));

    // The whole history at once first: when it folds, so does every part of it, and no archive
    // need be held against the ones before it on its own.
    QList<FinalState::Update> published;
    for (qint64 i = folder.nextArchiveFrom(0); i < folder.count();
         i = folder.nextArchiveFrom(i + 1)) {
        if (const auto names = HistoryFold::namesOf(
                QDir(folder.path()).filePath(ServerLayout::archiveName(double(i)))))
            published.append({double(i), *names});
    }
    QString why;
    // Has to come before checkCounted(), whose calls of m_path.admit() are what this spares work.
    // The reason for a failed fold is not printed.
    if (FinalState::fold(published, &why))
        m_path.foldsCleanly();
    checkCounted(folder);
    reportStrays(folder);
    // One index lost among many: returning players fall back to whole archives for every run
    // that spans it, and --repair cannot run at all.
    if (m_indexed > 0) {
        // A folder where no archive has an index gets no such warning; only a gap among indexed
        // ones does.
        for (const QString &name : std::as_const(m_unindexed)) {
            ++m_warnings;
            m_out(QStringLiteral("warning: %1: no index, while %2 other archive(s) have one: a "
                                 "catch-up over it fetches whole archives and --repair cannot "
                                 "run; write it again with soraveller-publish index %3 "
                                 "--secret-key FILE")
                      .arg(name)
                      .arg(m_indexed)
                      .arg(folder.path()));
        }
    }
    // The names a server is asked for, gathered for the test of their file modes: the count, then
    // four names for each archive present.
    QStringList served{countName};
    // From archive to archive: a count far beyond what is there is reported on its own.
    for (qint64 i = folder.nextArchiveFrom(0); i < folder.count();
         i = folder.nextArchiveFrom(i + 1)) {
        const QString name = ServerLayout::archiveName(double(i));
        served << name << ServerLayout::signatureName(name) << ServerLayout::indexName(name)
               << ServerLayout::signatureName(ServerLayout::indexName(name));
    }
    for (const QString &warning : ServedModes::unreadable(folder.path(), served)) {
        ++m_warnings;
        m_out(warning);
    }
    QString last =
        QStringLiteral("%1: %2; %3 fault(s)").arg(countName).arg(folder.count()).arg(m_faults);
    if (m_warnings > 0)
        last += QStringLiteral(", %1 warning(s)").arg(m_warnings);
    m_out(last + u'.');
    // Warnings alone still end in success.
    return m_faults == 0 ? Outcome::success()
                         : Outcome::failure(ErrorKind::Signature,
                                            QStringLiteral("%1 fault(s)").arg(m_faults));
}

void FolderCheck::checkCounted(const ServerFolder &folder)
{
    const QDir dir(folder.path());
    qint64 index = 0;
    while (index < folder.count()) {
        const QString name = ServerLayout::archiveName(double(index));
        if (!folder.holdsArchive(index)) {
            // The whole gap at once: its length comes from the files that are there.
            const qint64 next = folder.nextArchiveFrom(index);
            // A long gap is one line and one fault, a short one a line and a fault per archive.
            // With index 2 and next 7, five are missing: the single line names archive 2 and "the
            // 4 after it".
            if (next - index > kMissingLines) {
                fault(name,
                      QStringLiteral("missing, and so are the %1 after it %2")
                          .arg(next - index - 1)
                          .arg(next < folder.count() ? QStringLiteral("before ") +
                                                           ServerLayout::archiveName(double(next))
                                                     : QStringLiteral("up to the count")));
            } else {
                for (qint64 i = index; i < next; ++i)
                    fault(ServerLayout::archiveName(double(i)), QStringLiteral("missing"));
            }
            // Moves past the gap in one step, so a huge count does not mean a huge number of
            // turns.
            index = next;
            continue;
        }
        const QString path = dir.filePath(name);
        // The tests run from the archive itself to the player's path to the index, each only if
        // the one before passed, so a broken archive is reported for its first failure alone.
        Outcome verdict = checkArchive(name, path);
        // As a player who installed every update before it meets it.
        if (verdict.ok())
            verdict =
                m_path.admit(double(index), path, signerOf(ServerLayout::signatureName(path)));
        const IndexCheck::Verdict indexed = verdict.ok()
                                                ? IndexCheck::inFolder(m_publicKeyText, path, name)
                                                : IndexCheck::Verdict{};
        if (verdict.ok())
            m_out(name + QStringLiteral(": ok") + IndexCheck::note(indexed));
        else
            fault(name, verdict.message);
        // An archive can be ok and its index still be a fault, under the index's own name.
        if (indexed.state == IndexCheck::State::Bad)
            fault(ServerLayout::indexName(name), indexed.why);
        if (verdict.ok() && indexed.state == IndexCheck::State::Absent)
            m_unindexed << name;
        else if (indexed.state == IndexCheck::State::Good)
            ++m_indexed;
        // Asked for faulty archives too. An empty answer means no earlier copy; a repeat is only a
        // warning, since it can be published on purpose.
        if (const QString earlier = m_repeats.earlierCopy(name, path, QFileInfo(path).size());
            !earlier.isEmpty()) {
            ++m_warnings;
            m_out(RepeatWatch::warning(name, earlier));
        }
        ++index;
    }
}

void FolderCheck::reportStrays(const ServerFolder &folder)
{
    for (const QString &name : folder.beyondCount())
        fault(name, QStringLiteral("beyond the count (%1 says %2): players never get it, and add "
                                   "refuses the folder until it goes or the count is put right")
                        .arg(ServerLayout::countName())
                        .arg(folder.count()));
    for (const QString &name : folder.otherCase())
        fault(name, QStringLiteral("named in another case than the updater asks for (web "
                                   "servers tell the cases apart)"));
    // Unlike the two groups above, leftovers count as warnings and do not fail the check.
    for (const QString &name : folder.leftovers()) {
        ++m_warnings;
        m_out(QStringLiteral("warning: %1: left by an interrupted add (%2 bytes); players never "
                             "ask for it: remove it (rm %3)")
                  .arg(name)
                  .arg(QFileInfo(QDir(folder.path()).filePath(name)).size())
                  .arg(QDir(folder.path()).filePath(name)));
    }
}

Outcome FolderCheck::checkArchive(const QString &name, const QString &path) const
{
    const std::optional<qint64> signedSize = signedSizeOf(ServerLayout::signatureName(path));
    const qint64 size = QFileInfo(path).size();
    // Compared first because two sizes tell the operator more than a failed signature would:
    // signed for 5120 bytes, the file has 5121. When the signature names no size, the full check
    // below decides alone.
    if (signedSize && *signedSize != size)
        return Outcome::failure(
            ErrorKind::Signature,
            QStringLiteral("signed for %1 bytes, the file has %2").arg(*signedSize).arg(size));
    return ArchiveCheck::verdict(m_publicKeyText, path, name, m_progress);
}
