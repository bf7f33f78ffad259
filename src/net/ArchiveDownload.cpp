#include "net/ArchiveDownload.h"

#include "net/HttpRequest.h"
#include "net/ResponseCheck.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>


namespace {

// Bounds the memory a fast server can fill ahead of the disk.
constexpr qint64 kReadBuffer = 512 * 1024;
constexpr int kMaxRedirects = 10;

} // namespace

ArchiveDownload::ArchiveDownload(QNetworkAccessManager &network, TransferLimits limits, QUrl url,
                                 QString folder, QString name, EventLog &log, QObject *parent)
    : QObject(parent), m_network(network), m_limits(limits), m_folder(std::move(folder)),
      m_url(std::move(url)), m_name(std::move(name)), m_log(log), m_guard(limits, m_folder)
{
    m_buffer.resize(kReadBuffer);
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, &ArchiveDownload::onStall);
    connect(&m_guard, &BodyGuard::tooSlow, this, &ArchiveDownload::onStall);
}

ArchiveDownload::~ArchiveDownload()
{
    if (m_reply) {
        // Dropped, not aborted: see SmallFetch's destructor.
        m_reply->disconnect(this);
        m_reply->deleteLater();
    }
}

void ArchiveDownload::observe(DownloadObserver &observer, QObject *context)
{
    connect(this, &ArchiveDownload::bodyStarted, context,
            [&observer](qint64 received, double size) { observer.bodyStarted(received, size); });
    connect(this, &ArchiveDownload::progressed, context,
            [&observer](qint64 received) { observer.progressed(received); });
    connect(this, &ArchiveDownload::finished, context,
            [&observer](const DownloadResult &result) { observer.finished(result); });
}

void ArchiveDownload::start()
{
    m_location = m_url;
    m_result.fileName = m_name;
    m_result.filePath = QDir(m_folder).filePath(m_name);
    m_running = true;
    // The name must stay a plain file inside the folder.
    if (m_name.isEmpty() || m_name == u"." || m_name == u".." || m_name.contains(u'\\') ||
        m_name.contains(u'/')) {
        fail(ErrorKind::Config, QStringLiteral("Direccion sin nombre de archivo"));
        return;
    }
    m_part.emplace(m_folder, m_name);
    m_writer.emplace(*m_part, m_guard);
    // Only whole pieces within the bound, with the validator of their response, are resumed.
    m_resumeFrom = m_part->keptForResume(kPiece, m_guard.maxSize(), &m_validator);
    m_writer->keep(m_resumeFrom);
    m_guard.startWatch();
    sendRequest();
}

void ArchiveDownload::cancel()
{
    fail(ErrorKind::Cancelled, QStringLiteral("Descarga cancelada"), Part::Keep);
}

void ArchiveDownload::limitSize(qint64 bytes)
{
    m_guard.setMaxSize(bytes);
    if (!m_running)
        return;
    m_gate.settleBound();
    settle();
}

void ArchiveDownload::awaitSignedSize()
{
    m_gate.awaitSignedSize();
}

void ArchiveDownload::keepBound()
{
    m_gate.settleBound();
    if (m_running)
        settle();
}

// The bound is final now: what is beyond it fails, and a held body goes on within it.
void ArchiveDownload::settle()
{
    const Outcome sized =
        m_guard.checkSize(std::max(double(received() + m_writer->held()), m_expected));
    if (!sized.ok()) {
        fail(sized, Part::Discard);
        return;
    }
    if (!m_gate.release())
        return;
    // The free space was not looked at for a body beyond the bound: it is now.
    const Outcome admitted = m_guard.admit(received(), m_expected);
    if (!admitted.ok()) {
        fail(admitted, Part::Discard);
        return;
    }
    m_stall.start(m_limits.stallTimeout);
    m_guard.startWatch();
    if (m_reply->isFinished())
        onFinished();
    else
        drain(false);
}

// The signature's own fetch limit bounds the wait, so neither stall nor speed is watched.
void ArchiveDownload::hold()
{
    m_gate.hold();
    m_stall.stop();
    m_guard.stopWatch();
}

void ArchiveDownload::sendRequest()
{
    QNetworkRequest request = HttpRequest::forUrl(m_location);
    // Redirects are followed here, not by Qt: Qt 6.4 keeps the redirect's headers on the reply,
    // which would mix two Content-Lengths and two validators.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (m_resumeFrom > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeFrom) + '-');
        request.setRawHeader("If-Range", m_validator);
    }
    m_bodyStarted = false;
    m_request.emplace(m_log, m_location);
    m_request->resumedFrom(m_resumeFrom);
    m_requestFrom = received();
    m_reply = m_network.get(request);
    m_reply->setReadBufferSize(kReadBuffer);
    connect(m_reply, &QNetworkReply::readyRead, this, &ArchiveDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ArchiveDownload::onFinished);
    connect(m_reply, &QNetworkReply::metaDataChanged, &m_stall, qOverload<>(&QTimer::start));
    m_stall.start(m_limits.stallTimeout);
}

// Decides on the response before a byte of it is written.
bool ArchiveDownload::beginBody()
{
    m_bodyStarted = true;
    m_result.location = m_location;
    m_result.status = ResponseCheck::status(*m_reply);
    m_result.headers = m_reply->rawHeaderPairs();
    const ResponseCheck::Verdict verdict = ResponseCheck::judge(*m_reply, m_resumeFrom, m_restarted);
    switch (verdict.take) {
    case ResponseCheck::Take::Restart:
        restartWithoutResume();
        return false;
    case ResponseCheck::Take::Refuse:
        fail(verdict.refusal, Part::Keep);
        return false;
    case ResponseCheck::Take::Resume:
        if (!openResumed())
            return false;
        break;
    case ResponseCheck::Take::Whole:
        if (!openWhole())
            return false;
        break;
    }
    m_expected = verdict.expected >= 0 || verdict.take == ResponseCheck::Take::Whole
                     ? verdict.expected
                     : m_expected;
    // The size is what the header says of the whole archive; resumed bytes count as written.
    const double size = m_expected >= 0 ? m_expected : 0;
    if (m_gate.liftMayCome() && !m_guard.checkSize(std::max(double(received()), m_expected)).ok()) {
        hold();
        emit bodyStarted(received(), size); // which asks for the signature
        return false;
    }
    const Outcome admitted = m_guard.admit(received(), m_expected);
    if (!admitted.ok()) {
        fail(admitted, Part::Discard);
        return false;
    }
    emit bodyStarted(received(), size);
    return true;
}

bool ArchiveDownload::openResumed()
{
    if (!m_writer->openToAppend()) {
        fail(ErrorKind::Disk, QStringLiteral("No se pudo abrir %1.part").arg(m_name));
        return false;
    }
    return true;
}

bool ArchiveDownload::openWhole()
{
    m_resumeFrom = 0; // if it was asked for, the file changed on the server: start over
    if (!m_writer->openAfresh()) {
        fail(ErrorKind::Disk, QStringLiteral("No se pudo crear %1.part").arg(m_name));
        return false;
    }
    m_part->keepValidator(ResponseCheck::strongValidator(*m_reply));
    return true;
}

void ArchiveDownload::restartWithoutResume()
{
    // The .part is already whole (or the server lost it): resuming cannot succeed, so start over.
    m_restarted = true;
    logRequest(Outcome::failure(ErrorKind::HttpStatus,
                                QStringLiteral("range not satisfiable, starting over")));
    m_writer->restart();
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_part->discard();
    m_resumeFrom = 0;
    sendRequest();
}

void ArchiveDownload::followRedirect()
{
    if (++m_redirects > kMaxRedirects) {
        fail(ErrorKind::Network, QStringLiteral("Demasiadas redirecciones"));
        return;
    }
    QUrl target;
    const Outcome followed = ResponseCheck::redirectTarget(*m_reply, m_location, &target);
    if (!followed.ok()) {
        fail(followed, Part::Keep);
        return;
    }
    logRequest(Outcome::failure(ErrorKind::None, QStringLiteral("redirected to ") +
                                                     target.toDisplayString(QUrl::RemoveUserInfo)));
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_location = target;
    sendRequest();
}

void ArchiveDownload::onReadyRead()
{
    if (!m_running || !m_reply || m_gate.held())
        return;
    m_stall.start(m_limits.stallTimeout);
    if (!m_bodyStarted && ResponseCheck::isRedirect(*m_reply)) {
        m_reply->readAll(); // the redirect's own body is nobody's archive
        return;
    }
    if (!m_bodyStarted && !beginBody())
        return;
    drain(false);
}

void ArchiveDownload::consume(const char *data, qint64 size, bool last)
{
    const Outcome taken = m_writer->take(data, size, last);
    if (!taken.ok()) {
        fail(taken, Part::Discard);
        return;
    }
    emit progressed(m_writer->written());
}

void ArchiveDownload::drain(bool last)
{
    qint64 n;
    while (m_running && !m_gate.held() &&
           (n = m_reply->read(m_buffer.data(), readable())) > 0) {
        m_guard.arrived(n);
        consume(m_buffer.constData(), n, false);
    }
    if (m_running && !m_gate.held() && last)
        consume(nullptr, 0, true);
}

// While a signed size may lift the bound, a body is read only up to it; one that has more to
// give then waits for that size.
qint64 ArchiveDownload::readable()
{
    const qint64 room = m_gate.readable(m_guard.maxSize(), m_writer->written() + m_writer->held(),
                                        m_buffer.size());
    if (m_gate.liftMayCome() && m_guard.maxSize() >= 0 && room == 0 &&
        m_reply->bytesAvailable() > 0)
        hold();
    return room;
}

void ArchiveDownload::onStall()
{
    fail(ErrorKind::Timeout, QStringLiteral("El servidor dejo de enviar datos"));
}

void ArchiveDownload::onFinished()
{
    if (!m_running || !m_reply || m_gate.held())
        return;
    m_stall.stop();
    if (!m_bodyStarted && ResponseCheck::isRedirect(*m_reply)) {
        followRedirect();
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError && ResponseCheck::status(*m_reply) == 0) {
        fail(ErrorKind::Network, m_reply->errorString());
        return;
    }
    // An empty or refused body may end before any readyRead: decide on the status now.
    if (!m_bodyStarted && !beginBody())
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(ErrorKind::Network, m_reply->errorString());
        return;
    }
    drain(true);
    if (!m_running || m_gate.held())
        return;
    if (m_expected >= 0 && double(received()) != m_expected) {
        fail(ErrorKind::Network, QStringLiteral("Descarga incompleta"));
        return;
    }
    complete();
}

void ArchiveDownload::complete()
{
    // The body is whole: no byte is awaited any more, only the hash of the last ones, and this
    // thread answers meanwhile (an install that ends then is counted at once).
    m_stall.stop();
    m_guard.stopWatch();
    const quint64 completion = ++m_completions;
    const Outcome flushed = m_writer->finish([this, completion](const QByteArray &digest) {
        QMetaObject::invokeMethod(
            this, [this, completion, digest] { hashed(completion, digest); },
            Qt::QueuedConnection);
    });
    if (!flushed.ok())
        fail(flushed, Part::Keep);
}

void ArchiveDownload::hashed(quint64 completion, const QByteArray &digest)
{
    // A cancel or a new attempt since then has settled this one already.
    if (!m_running || completion != m_completions)
        return;
    // An empty hash tells the installer to hash the archive itself.
    m_result.blake2b = digest;
    if (!m_part->complete()) {
        fail(ErrorKind::Disk, QStringLiteral("No se pudo guardar %1").arg(m_name));
        return;
    }
    m_result.outcome = Outcome::success();
    logRequest(m_result.outcome);
    finish();
}

void ArchiveDownload::logRequest(const Outcome &outcome)
{
    if (!m_request)
        return;
    m_request->ended(m_reply ? ResponseCheck::status(*m_reply) : 0, received() - m_requestFrom, outcome);
    m_request.reset();
}

void ArchiveDownload::fail(ErrorKind kind, const QString &why, Part part)
{
    fail(Outcome::failure(kind, why), part);
}

void ArchiveDownload::fail(const Outcome &outcome, Part part)
{
    if (!m_running)
        return;
    m_result.outcome = outcome;
    m_result.gaveWay = m_guard.gaveWay();
    logRequest(outcome);
    m_result.blake2b.clear();
    if (m_writer)
        m_writer->abandon(part == Part::Keep);
    if (part == Part::Discard && m_part)
        m_part->discard();
    if (m_reply) {
        // Dropped, not aborted: an error status may have sent its error already, and abort()
        // would be a second one (see SmallFetch's destructor).
        m_reply->disconnect(this);
        m_reply->deleteLater();
    }
    finish();
}

void ArchiveDownload::finish()
{
    m_stall.stop();
    m_guard.stopWatch();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
    }
    m_running = false;
    emit finished(m_result);
}
