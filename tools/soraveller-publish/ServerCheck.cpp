#include "ServerCheck.h"

#include "ArchiveCheck.h"
#include "transfer/signature/Blake2bStream.h"
#include "transfer/ArchiveDownload.h"
#include "transfer/HttpRequest.h"
#include "transfer/HttpStatus.h"
#include "transfer/PartFile.h"
#include "transfer/ServerLayout.h"
#include "transfer/SmallFetch.h"
#include "transfer/Transfer.h"
#include "transfer/signature/Minisign.h"
#include "update/Settings.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <algorithm>

namespace {

constexpr qint64 kCountBytes = 64 * 1024;
constexpr qint64 kSignatureBytes = 64 * 1024;
// The tail of an archive asked for again with a range, the way a resume asks.
constexpr qint64 kProbeBytes = 1024;
// Room past a small fetch's cap, so that an answer too long shows as one and is cut off.
constexpr qint64 kReadSlack = 64 * 1024;
// A cache that may keep Num.txt longer than this holds a new update back from players for as long.
constexpr qint64 kCountFreshness = 5 * 60;

QString archiveName(qint64 n)
{
    return QStringLiteral("ACTUALIZACION%1.zip").arg(n);
}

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

} // namespace

ServerCheck::ServerCheck(Publisher::Output out, Publisher::Progress progress, QString publicKeyText)
    : m_out(std::move(out)), m_progress(std::move(progress)),
      m_publicKeyText(std::move(publicKeyText)), m_transfer(std::make_unique<Transfer>(m_network))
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
        QString why;
        if (!QFileInfo(publishedFolder).isDir())
            return fail(publishedFolder + QStringLiteral(" is not a folder"));
        published = Publisher::readCount(publishedFolder, &why);
        if (!published)
            return fail(publishedFolder + QStringLiteral(": ") + why);
    }

    qint64 count = 0;
    const Outcome counted = checkCount(QUrl(base + QStringLiteral("Num.txt")), &count);
    if (!counted.ok())
        return counted;
    if (published && *published != count) {
        ++m_faults;
        m_out(QStringLiteral("Num.txt: FAULT: the server serves %1, %2 holds %3")
                  .arg(count)
                  .arg(publishedFolder)
                  .arg(*published));
    }
    for (const QString &warning : std::as_const(m_warnings))
        m_out(warning);

    for (qint64 i = 0; i < count; ++i) {
        const QString name = archiveName(i);
        const QUrl url(base + name);
        m_warnings.clear();
        const QString verdict = checkArchive(name, url);
        QString line = name;
        if (!verdict.isEmpty()) {
            ++m_faults;
            line += QStringLiteral(": FAULT: ") + verdict;
        } else {
            line += QStringLiteral(": ok");
            if (m_servedFrom.isValid() && m_servedFrom != url)
                line += QStringLiteral(" (served from %1)").arg(m_servedFrom.toDisplayString());
        }
        m_out(line);
        for (const QString &warning : std::as_const(m_warnings))
            m_out(warning);
    }
    m_out(QStringLiteral("Num.txt: %1 at %2; %3 fault(s), %4 warning(s).")
              .arg(count)
              .arg(base)
              .arg(m_faults)
              .arg(m_warned));
    return m_faults == 0 ? Outcome::success()
                         : Outcome::failure(ErrorKind::Signature,
                                            QStringLiteral("%1 fault(s)").arg(m_faults));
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
    if (!reply.outcome.ok())
        return fail(QStringLiteral("Num.txt: ") + refusal(reply.outcome, reply.status));
    QByteArray body = reply.body;
    if (body.startsWith("\xEF\xBB\xBF")) // the updater reads past it
        body.remove(0, 3);
    QString why;
    const auto served = Publisher::parseCount(body, &why);
    if (!served)
        return fail(QStringLiteral("Num.txt as served does not hold a count"));
    *count = *served;

    QString basis;
    const auto lifetime =
        ServedHeaders::sharedCacheLifetime(reply.headers, QDateTime::currentDateTimeUtc(), &basis);
    if (lifetime && *lifetime > kCountFreshness)
        warn(QStringLiteral("Num.txt: caches may keep it for %1 (%2), and players would not see a "
                            "new update for as long; serve it with Cache-Control: no-cache")
                 .arg(duration(*lifetime), basis));
    return Outcome::success();
}

QString ServerCheck::checkArchive(const QString &name, const QUrl &url)
{
    m_servedFrom.clear();
    m_servedHeaders.clear();
    // The signature first: the size it signs holds the download to it, as in the updater.
    const Reply signature = get(
        HttpRequest::forUrl(QUrl(url.toString() + QStringLiteral(".minisig"))), kSignatureBytes);
    std::optional<qint64> signedSize;
    if (signature.outcome.ok())
        signedSize = Minisign::verifiedSize(m_publicKeyText, signature.body, name);

    const QString path = QDir(m_scratch.path()).filePath(name);
    const auto cleanUp = qScopeGuard([&path] {
        for (const QString &file : {path, ServerLayout::signatureName(path),
                                    PartFile::partName(path), PartFile::validatorName(path)})
            QFile::remove(file);
    });
    m_transfer->prepareArchiveConnection(url);
    const std::unique_ptr<ArchiveDownload> owned = m_transfer->archive(url, m_scratch.path());
    ArchiveDownload *download = owned.get();
    download->limitSize(signedSize.value_or(Settings::kDefaultMaxArchiveSize));
    const QString what = QStringLiteral("downloading ") + name;
    qint64 total = 0;
    QEventLoop loop; // the context of every connection here: they end with this call
    QObject::connect(download, &ArchiveDownload::bodyStarted, &loop,
                     [&](qint64 received, double size) {
                         total = qint64(size);
                         if (m_progress)
                             m_progress(what, received, total);
                     });
    QObject::connect(download, &ArchiveDownload::progressed, &loop, [&](qint64 received) {
        if (m_progress)
            m_progress(what, received, total);
    });
    DownloadResult result;
    QObject::connect(download, &ArchiveDownload::finished, &loop,
                     [&](const DownloadResult &ended) {
                         result = ended;
                         loop.quit();
                     });
    download->start();
    if (download->isRunning())
        loop.exec();
    m_servedFrom = result.location;
    m_servedHeaders = result.headers;

    if (!result.outcome.ok()) {
        if (isMissing(result.status))
            return QStringLiteral("missing (the server answered %1)").arg(result.status);
        if (signedSize && result.outcome.kind == ErrorKind::Archive)
            return QStringLiteral("the server sends more than the %1 bytes signed")
                .arg(*signedSize);
        return QStringLiteral("the download fails: ") + refusal(result.outcome, result.status);
    }
    warnAboutResponse(name, path);
    if (!signature.outcome.ok())
        return (isMissing(signature.status)
                    ? QStringLiteral("its signature is missing (%1)")
                    : QStringLiteral("its signature cannot be fetched (%1)"))
            .arg(refusal(signature.outcome, signature.status));
    const qint64 served = QFileInfo(path).size();
    if (signedSize && *signedSize != served)
        return QStringLiteral("signed for %1 bytes, the server sent %2")
            .arg(*signedSize)
            .arg(served);

    QFile signatureFile(path + QStringLiteral(".minisig"));
    if (!signatureFile.open(QIODevice::WriteOnly) ||
        signatureFile.write(signature.body) != signature.body.size())
        return QStringLiteral("cannot keep its signature in ") + m_scratch.path();
    signatureFile.close();
    const QString verdict =
        ArchiveCheck::verdict(m_publicKeyText, path, name, m_progress, result.blake2b);
    if (!verdict.isEmpty() || m_publishedFolder.isEmpty())
        return verdict;
    return compareWithFolder(name, path, result.blake2b, signature.body);
}

QString ServerCheck::compareWithFolder(const QString &name, const QString &downloaded,
                                       const QByteArray &servedBlake2b, const QByteArray &signature)
{
    const QString local = QDir(m_publishedFolder).filePath(name);
    if (!QFileInfo::exists(local))
        return QStringLiteral("%1 does not hold it").arg(m_publishedFolder);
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
        return QStringLiteral("not the copy %1 holds (a stale copy?)").arg(m_publishedFolder);
    QFile localSignature(local + QStringLiteral(".minisig"));
    if (!localSignature.open(QIODevice::ReadOnly) ||
        localSignature.read(kSignatureBytes) != signature)
        return QStringLiteral("its signature is not the one %1 holds (a stale copy?)")
            .arg(m_publishedFolder);
    return QString();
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
