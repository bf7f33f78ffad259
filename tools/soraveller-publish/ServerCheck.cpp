/*
 * Checks a served folder the way a player would meet it: reads the count, then fetches and judges
 * the archives from 0 up to it, then looks for files served past it. run() drives this;
 * checkCount(), checkCounted() and probeBeyond() each do one stage, and checkArchive() judges a
 * single archive. checkArchive() returns its verdict but leaves notes, warnings and the missing
 * flag in members, which checkCounted() uses before the next archive overwrites them. Faults make
 * the run fail, warnings are only counted, and m_served gathers digests and signatures along the
 * way.
 */
#include "ServerCheck.h"

#include "ArchiveCheck.h"
#include "FolderCheck.h"
#include "FolderComparison.h"
#include "IndexCheck.h"
#include "ResumeProbe.h"
#include "ServedResponses.h"
#include "ServerFolder.h"
#include "formats/Minisign.h"
#include "net/HttpRequest.h"
#include "net/HttpStatus.h"
#include "net/PartFile.h"
#include "net/TransferLimits.h"
#include "source/ServerLayout.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kCountBytes = 64 * 1024;
constexpr qint64 kSignatureBytes = 64 * 1024;
// Archives and signatures asked for past the count: enough to catch a count lowered by hand.
constexpr qint64 kProbedBeyond = 3;

Outcome fail(const QString &why)
{
    return Outcome::failure(ErrorKind::Config, why);
}

} // namespace

// m_fetch and m_repeats are built from the member m_progress, as the parameter has been moved
// from; m_progress must stay declared above them.
ServerCheck::ServerCheck(ToolOutput::Lines out, ToolOutput::Progress progress,
                         QString publicKeyText)
    : m_out(std::move(out)), m_progress(std::move(progress)),
      m_publicKeyText(std::move(publicKeyText)), m_fetch(m_progress), m_repeats(m_progress)
{
}

ServerCheck::~ServerCheck() = default;

Outcome ServerCheck::run(const QString &address, const QString &publishedFolder)
{
    // With the slash in place the last path section is empty, which is why the name is taken from
    // section -2: /au/Num.txt/ gives Num.txt.
    const QString base = address.endsWith(u'/') ? address : address + u'/';
    const QUrl baseUrl(base, QUrl::StrictMode);
    if (!baseUrl.isValid() || baseUrl.host().isEmpty())
        return fail(address + QStringLiteral(" is not an address"));
    // ".../au/Num.txt" names a file of the server, not the folder that holds them.
    const QString last = baseUrl.path().section(u'/', -2, -2);
    const QString signatureSuffix = ServerLayout::signatureName(QString());
    if (last.compare(ServerLayout::countName(), Qt::CaseInsensitive) == 0 ||
        ServerLayout::archiveIndex(
            last.endsWith(signatureSuffix) ? last.chopped(signatureSuffix.size()) : last,
            Qt::CaseInsensitive))
        return fail(
            QStringLiteral("%1 names a file; check takes the address of the folder that "
                           "holds %2 and the archives: %3")
                .arg(address, ServerLayout::countName(), base.left(base.size() - last.size() - 1)));
    if (!m_scratch.isValid())
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("no temporary folder: ") + m_scratch.errorString());
    m_publishedFolder = publishedFolder;
    std::optional<qint64> published;
    if (!publishedFolder.isEmpty()) {
        if (!QFileInfo(publishedFolder).isDir())
            return fail(publishedFolder + QStringLiteral(" is not a folder"));
        ServerFolder folder(publishedFolder);
        const Outcome read = folder.read();
        if (!read.ok())
            return fail(publishedFolder + QStringLiteral(": ") + read.message);
        published = folder.count();
    }

    const QString countName = ServerLayout::countName();
    qint64 count = 0;
    // Set before the count is read, so that served() names the address even when the count cannot
    // be had and stays -1.
    m_served.base = base;
    const Outcome counted = checkCount(ServerLayout::addressOf(base, countName), &count);
    if (!counted.ok())
        return counted;
    m_served.count = count;
    if (published && *published != count) {
        ++m_faults;
        m_out(QStringLiteral("%1: FAULT: the server serves %2, %3 holds %4")
                  .arg(countName)
                  .arg(count)
                  .arg(publishedFolder)
                  .arg(*published));
    }
    // The count's own warnings, printed now because checkCounted() clears the list for each
    // archive.
    for (const QString &warning : std::as_const(m_warnings))
        m_out(warning);

    if (checkCounted(base, count))
        probeBeyond(base, count);
    m_out(QStringLiteral("%1: %2 at %3; %4 fault(s), %5 warning(s).")
              .arg(countName)
              .arg(count)
              .arg(base)
              .arg(m_faults)
              .arg(m_warned));
    return m_faults == 0 ? Outcome::success()
                         : Outcome::failure(ErrorKind::Signature,
                                            QStringLiteral("%1 fault(s)").arg(m_faults));
}

bool ServerCheck::checkCounted(const QString &base, qint64 count)
{
    m_clock.start();
    QStringList missing; // the run of missing archives so far, held until it ends
    const auto endRun = [&] {
        m_faults += int(missing.size());
        for (const QString &line : std::as_const(missing))
            m_out(line);
        missing.clear();
    };
    const auto outOfTime = [&](qint64 i) {
        // Held lines go out first to keep the archives in order. Archive i itself is among those
        // left: stopped at 7 of 10, it reports 3.
        endRun();
        ++m_faults;
        m_out(QStringLiteral("%1: FAULT: not checked: the check has run out of its time limit "
                             "(%2 s); %3 archive(s) from here on are left unchecked "
                             "(--time-limit SECONDS sets it)")
                  .arg(ServerLayout::archiveName(double(i)))
                  .arg(m_timeLimitSeconds)
                  .arg(count - i));
        return false;
    };
    for (qint64 i = 0; i < count; ++i) {
        const QString name = ServerLayout::archiveName(double(i));
        if (remainingMs() == 0)
            return outOfTime(i);
        const QUrl url = ServerLayout::addressOf(base, name);
        m_warnings.clear();
        const Outcome verdict = checkArchive(name, url);
        // Only the time limit cancels a download; one cut says nothing of the archive.
        if (verdict.kind == ErrorKind::Cancelled)
            return outOfTime(i);
        if (m_missing) {
            missing << name + QStringLiteral(": FAULT: ") + verdict.message;
            if (missing.size() <= FolderCheck::kMissingLines)
                continue;
            // A count far above what is served, whether typed wrong or hostile: one line, and
            // no request for each of the rest.
            ++m_faults;
            // The held lines are dropped and the run costs one fault in place of one per archive.
            // The line names the first, the others already asked for, and the count - i - 1 never
            // requested.
            m_out(QStringLiteral("%1, as are the next %2; the check stops there and takes the %3 "
                                 "after them up to the count as missing too")
                      .arg(missing.first())
                      .arg(missing.size() - 1)
                      .arg(count - i - 1));
            return false;
        }
        // This archive is not a missing one, so a run of missing ones before it has ended and
        // prints ahead of its line.
        endRun();
        QString line = name;
        if (!verdict.ok()) {
            ++m_faults;
            line += QStringLiteral(": FAULT: ") + verdict.message;
        } else {
            line += QStringLiteral(": ok") + m_indexNote;
            if (m_servedFrom.isValid() && m_servedFrom != url)
                line += QStringLiteral(" (served from %1)").arg(m_servedFrom.toDisplayString());
        }
        m_out(line);
        if (!m_indexFault.isEmpty()) {
            ++m_faults;
            m_out(m_indexFault);
        }
        for (const QString &warning : std::as_const(m_warnings))
            m_out(warning);
    }
    // A run that reaches the count has no later archive to release it.
    endRun();
    return true;
}

qint64 ServerCheck::remainingMs() const
{
    // Seconds are capped where the multiplication would overflow. The clock must be running, so
    // checkCounted() starts it before the first call.
    const qint64 limitMs = m_timeLimitSeconds > std::numeric_limits<qint64>::max() / 1000
                               ? std::numeric_limits<qint64>::max()
                               : m_timeLimitSeconds * 1000;
    return std::max<qint64>(0, limitMs - m_clock.elapsed());
}

void ServerCheck::probeBeyond(const QString &base, qint64 count)
{
    // Keeps count + kProbedBeyond from overflowing. A count of 7 asks for archives 7, 8 and 9,
    // each with its signature: six requests.
    if (count > std::numeric_limits<qint64>::max() - kProbedBeyond)
        return;
    const QString countName = ServerLayout::countName();
    for (qint64 i = count; i < count + kProbedBeyond; ++i) {
        const QString archive = ServerLayout::archiveName(double(i));
        for (const QString &name : {archive, ServerLayout::signatureName(archive)}) {
            // Its first byte is enough to tell that it is served.
            QNetworkRequest request = HttpRequest::forUrl(ServerLayout::addressOf(base, name));
            request.setRawHeader("Range", "bytes=0-0");
            const ServedFetch::Reply reply = m_fetch.get(request, 1);
            // Only the status decides: a server that ignores Range answers 200 with the whole
            // file, and is serving it all the same, however the one-byte transfer ended.
            if (!HttpStatus::isSuccess(reply.status))
                continue;
            ++m_faults;
            m_out(QStringLiteral("%1: FAULT: served beyond the count (%2 says %3): players never "
                                 "get it; publish with add, which puts the count right")
                      .arg(name, countName)
                      .arg(count));
        }
    }
}

// Queued, not printed: run() shows what the count raised, checkCounted() what an archive raised,
// after its line.
void ServerCheck::warn(const QString &text)
{
    ++m_warned;
    m_warnings << QStringLiteral("warning: ") + text;
}

Outcome ServerCheck::checkCount(const QUrl &url, qint64 *count)
{
    const ServedFetch::Reply reply = m_fetch.get(HttpRequest::forUrl(url), kCountBytes);
    const QString countName = ServerLayout::countName();
    if (!reply.outcome.ok())
        return fail(QStringLiteral("%1: %2 (asked at %3)")
                        .arg(countName, ServedResponses::refusal(reply.outcome, reply.status),
                             url.toDisplayString()));
    const auto served = ServerLayout::strictCount(reply.body);
    if (!served)
        return fail(countName + QStringLiteral(" as served does not hold a count"));
    *count = *served;

    if (const QString kept =
            ServedHeaders::countKeptTooLong(reply.headers, QDateTime::currentDateTimeUtc());
        !kept.isEmpty())
        warn(countName + QStringLiteral(": ") + kept);
    return Outcome::success();
}

Outcome ServerCheck::checkArchive(const QString &name, const QUrl &url)
{
    // Cleared first, since several returns below come before they are set, and checkCounted()
    // would otherwise print the previous archive's.
    m_indexNote.clear();
    m_indexFault.clear();
    m_servedFrom.clear();
    // The signature first: the size it signs holds the download to it, as in the updater.
    const ServedFetch::Reply signature = m_fetch.get(
        HttpRequest::forUrl(QUrl(ServerLayout::signatureName(url.toString()))), kSignatureBytes);
    // Left empty, it makes the download fall back to the general limit and skips the comparison of
    // sizes. The signature's bytes are recorded in either case once fetched.
    std::optional<qint64> signedSize;
    if (signature.outcome.ok()) {
        signedSize = Minisign::verifiedSize(m_publicKeyText, signature.body, name);
        m_served.signatures[name] = signature.body;
    }

    const QString path = QDir(m_scratch.path()).filePath(name);
    // Runs on every return below, so a faulty archive does not pile up in the scratch folder
    // either; the partial file and its validator go too.
    const auto cleanUp = qScopeGuard([&path] {
        for (const QString &file : {path, ServerLayout::signatureName(path),
                                    PartFile::partName(path), PartFile::validatorName(path)})
            QFile::remove(file);
    });
    const DownloadResult result = m_fetch.download(
        name, url, m_scratch.path(), signedSize.value_or(TransferLimits::kDefaultMaxArchiveSize),
        remainingMs());
    m_servedFrom = result.location;
    // Lets checkCounted() tell a file that is not there from one that fails to arrive; only the
    // first joins a run of missing archives.
    m_missing = !result.outcome.ok() && ServedResponses::isMissing(result.status);
    // The digest is recorded before any verdict, so served() also holds archives that turn out
    // faulty.
    if (result.outcome.ok())
        m_served.archives[name] = result.blake2b;
    Outcome responses = ServedResponses::download(result, signedSize);
    if (!responses.ok())
        return responses;
    // Asked before the signature is judged, so resume warnings show up even for an archive that
    // then fails.
    for (const QString &warning : ResumeProbe::warnings(m_fetch, result.fileName, result.filePath,
                                                        result.location, result.headers))
        warn(warning);
    responses =
        ServedResponses::signature(signature, signedSize, QFileInfo(result.filePath).size());
    if (!responses.ok())
        return responses;
    if (const QString earlier =
            m_repeats.earlierCopy(name, path, QFileInfo(path).size(), result.blake2b);
        !earlier.isEmpty()) {
        // The text goes in as RepeatWatch words it, so the counter is raised here instead of
        // through warn(), which would put its own prefix in front.
        ++m_warned;
        m_warnings << RepeatWatch::warning(name, earlier);
    }

    QFile signatureFile(ServerLayout::signatureName(path));
    if (!signatureFile.open(QIODevice::WriteOnly) ||
        signatureFile.write(signature.body) != signature.body.size())
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("cannot keep its signature in ") + m_scratch.path());
    // Flushes the signature to disk before the verdict, which is handed only the archive's path
    // and not these bytes.
    signatureFile.close();
    Outcome verdict =
        ArchiveCheck::verdict(m_publicKeyText, path, name, m_progress, result.blake2b);
    // As a player who installed every update before it meets it.
    if (verdict.ok()) {
        // m_path carries what earlier archives left, so archives must come in ascending order, and
        // one that already failed is not admitted.
        const auto signer = Minisign::parseSignature(signature.body);
        const auto index = ServerLayout::archiveIndex(name, Qt::CaseSensitive);
        verdict =
            m_path.admit(double(index.value_or(0)), path, signer ? signer->keyId : QByteArray());
    }
    if (verdict.ok()) {
        const IndexCheck::Verdict index =
            IndexCheck::served(m_fetch, url, m_publicKeyText, path, name);
        // A bad index leaves the verdict alone: it goes out as a fault line of its own under the
        // archive.
        m_indexNote = IndexCheck::note(index);
        if (index.state == IndexCheck::State::Bad)
            m_indexFault = ServerLayout::indexName(name) + QStringLiteral(": FAULT: ") + index.why;
    }
    // The comparison comes last, so a difference from the published folder is reported only for an
    // archive that passed the checks above.
    if (!verdict.ok() || m_publishedFolder.isEmpty())
        return verdict;
    return FolderComparison::compare(m_publishedFolder, name, path, result.blake2b, signature.body,
                                     m_progress);
}
