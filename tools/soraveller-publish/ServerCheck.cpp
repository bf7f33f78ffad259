#include "ServerCheck.h"

#include "ArchiveCheck.h"
#include "FolderCheck.h"
#include "IndexCheck.h"
#include "ServerFolder.h"
#include "transfer/ArchiveDownload.h"
#include "transfer/DownloadObserver.h"
#include "transfer/HttpRequest.h"
#include "transfer/HttpStatus.h"
#include "transfer/PartFile.h"
#include "transfer/ServerLayout.h"
#include "transfer/SmallFetch.h"
#include "transfer/Transfer.h"
#include "transfer/TransferLimits.h"
#include "transfer/UpdateSource.h"
#include "transfer/signature/Blake2bStream.h"
#include "transfer/signature/Minisign.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kCountBytes = 64 * 1024;
constexpr qint64 kSignatureBytes = 64 * 1024;
// The tail of an archive asked for again with a range, the way a resume asks.
constexpr qint64 kProbeBytes = 1024;
// Room past a small fetch's cap, so that an answer too long shows as one and is cut off.
constexpr qint64 kReadSlack = 64 * 1024;
// Archives and signatures asked for past the count: enough to catch a count lowered by hand.
constexpr qint64 kProbedBeyond = 3;
// A cache that may keep Num.txt longer than this holds a new update back from players for as long.
constexpr qint64 kCountFreshness = 5 * 60;

Outcome fail(const QString &why)
{
    return Outcome::failure(ErrorKind::Config, why);
}

bool isMissing(int status)
{
    return status == 404 || status == 410;
}

// Why a response is not the file: its status when the server gave one, else the transfer's word.
QString refusal(const Outcome &outcome, int status)
{
    if (status != 0 && !HttpStatus::isSuccess(status))
        return QStringLiteral("the server answered %1").arg(status);
    return outcome.message;
}

QString duration(qint64 seconds)
{
    if (seconds >= 2 * 3600)
        return QStringLiteral("%1 h").arg(seconds / 3600);
    return QStringLiteral("%1 min").arg(seconds / 60);
}

// One download followed to its end: its progress to the operator's line, its result kept, and
// the wait over when it has finished.
class DownloadFollower : public DownloadObserver
{
public:
    DownloadFollower(const ToolOutput::Progress &progress, QString what)
        : m_progress(progress), m_what(std::move(what))
    {
    }

    void bodyStarted(qint64 received, double size) override
    {
        m_total = qint64(size);
        progressed(received);
    }
    void progressed(qint64 received) override
    {
        if (m_progress)
            m_progress(m_what, received, m_total);
    }
    void finished(const DownloadResult &result) override
    {
        m_result = result;
        m_loop.quit();
    }

    DownloadResult follow(ArchiveDownload &download)
    {
        download.observe(*this, &m_loop);
        download.start();
        if (download.isRunning())
            m_loop.exec();
        return m_result;
    }

private:
    const ToolOutput::Progress &m_progress;
    QString m_what;
    qint64 m_total = 0;
    QEventLoop m_loop;
    DownloadResult m_result;
};

} // namespace

ServerCheck::ServerCheck(ToolOutput::Lines out, ToolOutput::Progress progress,
                         QString publicKeyText)
    : m_out(std::move(out)), m_progress(std::move(progress)),
      m_publicKeyText(std::move(publicKeyText)), m_transfer(std::make_unique<Transfer>(m_network)),
      m_repeats(m_progress)
{
}

ServerCheck::~ServerCheck() = default;

Outcome ServerCheck::run(const QString &address, const QString &publishedFolder)
{
    const QString base = address.endsWith(u'/') ? address : address + u'/';
    const QUrl baseUrl(base, QUrl::StrictMode);
    if (!baseUrl.isValid() || baseUrl.host().isEmpty())
        return fail(address + QStringLiteral(" is not an address"));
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
    const Outcome counted = checkCount(ServerLayout::addressOf(base, countName), &count);
    if (!counted.ok())
        return counted;
    if (published && *published != count) {
        ++m_faults;
        m_out(QStringLiteral("%1: FAULT: the server serves %2, %3 holds %4")
                  .arg(countName)
                  .arg(count)
                  .arg(publishedFolder)
                  .arg(*published));
    }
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
    QElapsedTimer clock;
    clock.start();
    QStringList missing; // the run of missing archives so far, held until it ends
    const auto endRun = [&] {
        m_faults += int(missing.size());
        for (const QString &line : std::as_const(missing))
            m_out(line);
        missing.clear();
    };
    for (qint64 i = 0; i < count; ++i) {
        const QString name = ServerLayout::archiveName(double(i));
        if (clock.elapsed() / 1000 >= m_timeLimitSeconds) {
            endRun();
            ++m_faults;
            m_out(QStringLiteral("%1: FAULT: not checked: the check has run out of its time limit "
                                 "(%2 s); %3 archive(s) from here on are left unchecked "
                                 "(--time-limit SECONDS sets it)")
                      .arg(name)
                      .arg(m_timeLimitSeconds)
                      .arg(count - i));
            return false;
        }
        const QUrl url = ServerLayout::addressOf(base, name);
        m_warnings.clear();
        const Outcome verdict = checkArchive(name, url);
        if (m_missing) {
            missing << name + QStringLiteral(": FAULT: ") + verdict.message;
            if (missing.size() <= FolderCheck::kMissingLines)
                continue;
            // A count far above what is served, whether typed wrong or hostile: one line, and
            // no request for each of the rest.
            ++m_faults;
            m_out(QStringLiteral("%1, as are the next %2; the check stops there and takes the %3 "
                                 "after them up to the count as missing too")
                      .arg(missing.first())
                      .arg(missing.size() - 1)
                      .arg(count - i - 1));
            return false;
        }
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
    endRun();
    return true;
}

void ServerCheck::probeBeyond(const QString &base, qint64 count)
{
    if (count > std::numeric_limits<qint64>::max() - kProbedBeyond)
        return;
    const QString countName = ServerLayout::countName();
    for (qint64 i = count; i < count + kProbedBeyond; ++i) {
        const QString archive = ServerLayout::archiveName(double(i));
        for (const QString &name : {archive, ServerLayout::signatureName(archive)}) {
            // Its first byte is enough to tell that it is served.
            QNetworkRequest request = HttpRequest::forUrl(ServerLayout::addressOf(base, name));
            request.setRawHeader("Range", "bytes=0-0");
            const Reply reply = get(request, 1);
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

ServerCheck::Reply ServerCheck::get(const QNetworkRequest &request, qint64 maxBytes,
                                    int wantedStatus)
{
    // The reply stays until the fetch that holds it goes, so its status and headers can be read.
    QNetworkReply *reply = m_network.get(request);
    // Held to little more than the most that is wanted: otherwise a fast server fills memory
    // with a long answer before the fetch gets to cut it off.
    reply->setReadBufferSize(maxBytes + kReadSlack);
    if (wantedStatus != 0) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, wantedStatus] {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != wantedStatus)
                reply->abort();
        });
    }
    SmallFetch fetch(reply, m_transfer->limits().fetchTimeout, maxBytes);
    const FetchResult fetched = fetch.await();
    Reply out;
    out.outcome = fetched.outcome;
    out.body = fetched.body;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.headers = reply->rawHeaderPairs();
    return out;
}

void ServerCheck::warn(const QString &text)
{
    ++m_warned;
    m_warnings << QStringLiteral("warning: ") + text;
}

Outcome ServerCheck::checkCount(const QUrl &url, qint64 *count)
{
    const Reply reply = get(HttpRequest::forUrl(url), kCountBytes);
    const QString countName = ServerLayout::countName();
    if (!reply.outcome.ok())
        return fail(countName + QStringLiteral(": ") + refusal(reply.outcome, reply.status));
    const auto served = ServerLayout::strictCount(reply.body);
    if (!served)
        return fail(countName + QStringLiteral(" as served does not hold a count"));
    *count = *served;

    QString basis;
    const auto lifetime =
        ServedHeaders::sharedCacheLifetime(reply.headers, QDateTime::currentDateTimeUtc(), &basis);
    if (lifetime && *lifetime > kCountFreshness)
        warn(QStringLiteral("%1: caches may keep it for %2 (%3), and players would not see a "
                            "new update for as long; serve it with Cache-Control: no-cache")
                 .arg(countName, duration(*lifetime), basis));
    return Outcome::success();
}

void ServerCheck::checkIndex(const QString &name, const QUrl &url, const QString &path)
{
    // Fetched as the updater will fetch it, from the base the archive was asked for under.
    const QString base = url.toString().chopped(name.size());
    UpdateSource source(*m_transfer, SourceConfig{{base}, m_publicKeyText});
    const IndexCheck::Verdict index = IndexCheck::served(source, path, name);
    m_indexNote = IndexCheck::note(index);
    if (index.state == IndexCheck::State::Bad)
        m_indexFault = ServerLayout::indexName(name) + QStringLiteral(": FAULT: ") + index.why;
}

Outcome ServerCheck::checkArchive(const QString &name, const QUrl &url)
{
    m_indexNote.clear();
    m_indexFault.clear();
    m_servedFrom.clear();
    m_servedHeaders.clear();
    // The signature first: the size it signs holds the download to it, as in the updater.
    const Reply signature = get(
        HttpRequest::forUrl(QUrl(ServerLayout::signatureName(url.toString()))), kSignatureBytes);
    std::optional<qint64> signedSize;
    if (signature.outcome.ok())
        signedSize = Minisign::verifiedSize(m_publicKeyText, signature.body, name);

    const QString path = QDir(m_scratch.path()).filePath(name);
    const auto cleanUp = qScopeGuard([&path] {
        for (const QString &file : {path, ServerLayout::signatureName(path),
                                    PartFile::partName(path), PartFile::validatorName(path)})
            QFile::remove(file);
    });
    const DownloadResult result =
        download(name, url, signedSize.value_or(TransferLimits::kDefaultMaxArchiveSize));
    m_servedFrom = result.location;
    m_servedHeaders = result.headers;
    m_missing = !result.outcome.ok() && isMissing(result.status);
    const Outcome responses = judgeResponses(result, signature, signedSize);
    if (!responses.ok())
        return responses;
    if (const QString earlier =
            m_repeats.earlierCopy(name, path, QFileInfo(path).size(), result.blake2b);
        !earlier.isEmpty()) {
        ++m_warned;
        m_warnings << RepeatWatch::warning(name, earlier);
    }

    QFile signatureFile(ServerLayout::signatureName(path));
    if (!signatureFile.open(QIODevice::WriteOnly) ||
        signatureFile.write(signature.body) != signature.body.size())
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("cannot keep its signature in ") + m_scratch.path());
    signatureFile.close();
    const Outcome verdict =
        ArchiveCheck::verdict(m_publicKeyText, path, name, m_progress, result.blake2b);
    if (verdict.ok())
        checkIndex(name, url, path);
    if (!verdict.ok() || m_publishedFolder.isEmpty())
        return verdict;
    return compareWithFolder(name, path, result.blake2b, signature.body);
}

DownloadResult ServerCheck::download(const QString &name, const QUrl &url, qint64 limit)
{
    m_transfer->prepareArchiveConnection(url);
    const std::unique_ptr<ArchiveDownload> download = m_transfer->archive(url, m_scratch.path(), name);
    download->limitSize(limit);
    DownloadFollower follower(m_progress, QStringLiteral("downloading ") + name);
    return follower.follow(*download);
}

Outcome ServerCheck::judgeResponses(const DownloadResult &result, const Reply &signature,
                                    std::optional<qint64> signedSize)
{
    const auto fault = [](ErrorKind kind, const QString &why) {
        return Outcome::failure(kind, why);
    };
    if (!result.outcome.ok()) {
        if (isMissing(result.status))
            return fault(ErrorKind::HttpStatus,
                         QStringLiteral("missing (the server answered %1)").arg(result.status));
        if (signedSize && result.outcome.kind == ErrorKind::Archive)
            return fault(
                ErrorKind::Archive,
                QStringLiteral("the server sends more than the %1 bytes signed").arg(*signedSize));
        return fault(result.outcome.kind, QStringLiteral("the download fails: ") +
                                              refusal(result.outcome, result.status));
    }
    warnAboutResponse(result.fileName, result.filePath);
    if (!signature.outcome.ok())
        return fault(ErrorKind::Signature,
                     (isMissing(signature.status)
                          ? QStringLiteral("its signature is missing (%1)")
                          : QStringLiteral("its signature cannot be fetched (%1)"))
                         .arg(refusal(signature.outcome, signature.status)));
    const qint64 served = QFileInfo(result.filePath).size();
    if (signedSize && *signedSize != served)
        return fault(
            ErrorKind::Signature,
            QStringLiteral("signed for %1 bytes, the server sent %2").arg(*signedSize).arg(served));
    return Outcome::success();
}

Outcome ServerCheck::compareWithFolder(const QString &name, const QString &downloaded,
                                       const QByteArray &servedBlake2b, const QByteArray &signature)
{
    const auto stale = [](const QString &why) { return Outcome::failure(ErrorKind::Config, why); };
    const QString local = QDir(m_publishedFolder).filePath(name);
    if (!QFileInfo::exists(local))
        return stale(QStringLiteral("%1 does not hold it").arg(m_publishedFolder));
    const qint64 size = QFileInfo(local).size();
    std::optional<QByteArray> localHash;
    if (size == QFileInfo(downloaded).size()) {
        const QString what = QStringLiteral("comparing ") + name;
        localHash = Blake2bStream::ofFile(local, [&](qint64 done) {
            if (m_progress)
                m_progress(what, done, size);
        });
    }
    if (!localHash || *localHash != servedBlake2b)
        return stale(
            QStringLiteral("not the copy %1 holds (a stale copy?)").arg(m_publishedFolder));
    QFile localSignature(ServerLayout::signatureName(local));
    if (!localSignature.open(QIODevice::ReadOnly) ||
        localSignature.read(kSignatureBytes) != signature)
        return stale(QStringLiteral("its signature is not the one %1 holds (a stale copy?)")
                         .arg(m_publishedFolder));
    return Outcome::success();
}

void ServerCheck::warnAboutResponse(const QString &name, const QString &downloaded)
{
    if (ServedHeaders::value(m_servedHeaders, "Content-Length").isEmpty())
        warn(name + QStringLiteral(": no Content-Length: players see no size while it downloads, "
                                   "and a cut connection shows only at the signature check"));
    const QByteArray validator = ServedHeaders::strongValidator(m_servedHeaders);
    if (validator.isEmpty())
        warn(name + QStringLiteral(": no strong validator (ETag or Last-Modified): players "
                                   "cannot resume an interrupted download"));

    // A resume as the updater asks for one: the rest of the archive from some point, provided
    // it is still the same archive.
    QFile file(downloaded);
    const qint64 size = file.size();
    const qint64 from = std::max<qint64>(0, size - kProbeBytes);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return;
    const QByteArray tail = file.read(kProbeBytes);
    QNetworkRequest request = HttpRequest::forUrl(m_servedFrom);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + '-');
    if (!validator.isEmpty())
        request.setRawHeader("If-Range", validator);
    // On a fresh connection, for the same reason as an archive's: the read bound holds there.
    m_transfer->prepareArchiveConnection(m_servedFrom);
    const Reply probe = get(request, 4 * kProbeBytes, 206);
    const QString asked = validator.isEmpty()
                              ? QStringLiteral("a request for its last KiB")
                              : QStringLiteral("a request for its last KiB with If-Range");
    if (probe.status != 206) {
        warn(name + QStringLiteral(": no range support (%1 was answered %2): players cannot resume "
                                   "an interrupted download")
                        .arg(asked, probe.status != 0 ? QString::number(probe.status)
                                                      : probe.outcome.message));
        return;
    }
    const QByteArray range = "bytes " + QByteArray::number(from) + '-' +
                             QByteArray::number(size - 1) + '/' + QByteArray::number(size);
    if (ServedHeaders::value(probe.headers, "Content-Range") != range || probe.body != tail)
        warn(name + QStringLiteral(": ranges answered wrongly (%1 did not get the archive's own "
                                   "last bytes): players who resume get a damaged archive")
                        .arg(asked));
}
