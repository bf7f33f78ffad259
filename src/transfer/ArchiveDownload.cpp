#include "transfer/ArchiveDownload.h"

#include "transfer/FileHasher.h"
#include "transfer/HttpRequest.h"
#include "transfer/HttpStatus.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>


namespace {

// Bounds the memory a fast server can fill ahead of the disk.
constexpr qint64 kReadBuffer = 512 * 1024;
constexpr int kMaxRedirects = 10;

// Why a write or flush of the .part failed, in words the operator can act on. Qt reports a write
// the system cut short as "Unknown error"; asked to write the rest once more, the system names
// the reason itself, and a full disk is said as such.
QString whyNotWritten(QFile &file)
{
    if (file.error() == QFileDevice::NoError || file.error() == QFileDevice::UnspecifiedError)
        file.flush();
    if (file.error() == QFileDevice::ResourceError)
        return QStringLiteral("No queda espacio en el disco (%1)").arg(file.errorString());
    if (file.error() == QFileDevice::NoError || file.error() == QFileDevice::UnspecifiedError)
        return QStringLiteral("Error de escritura sin causa conocida en %1").arg(file.fileName());
    return file.errorString();
}

} // namespace

ArchiveDownload::ArchiveDownload(QNetworkAccessManager &network, TransferLimits limits, QUrl url,
                                 QString folder, EventLog &log, QObject *parent)
    : QObject(parent), m_network(network), m_limits(limits), m_folder(std::move(folder)),
      m_url(std::move(url)), m_log(log), m_guard(limits, m_folder)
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

QString ArchiveDownload::fileNameOf(const QUrl &url)
{
    const QString address = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    return address.mid(address.lastIndexOf(u'/') + 1);
}

void ArchiveDownload::start()
{
    m_location = m_url;
    m_name = fileNameOf(m_url);
    m_result.fileName = m_name;
    m_result.filePath = QDir(m_folder).filePath(m_name);
    m_running = true;
    // The name must stay a plain file inside the folder, whatever the address holds.
    if (m_name.isEmpty() || m_name == u"." || m_name == u".." || m_name.contains(u'\\')) {
        fail(ErrorKind::Config, QStringLiteral("Direccion sin nombre de archivo"));
        return;
    }
    m_part.emplace(m_folder, m_name);
    // Only whole pieces within the bound, with the validator of their response, are resumed.
    m_received = m_part->keptForResume(kPiece, m_guard.maxSize(), &m_validator);
    m_resumeFrom = m_received;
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
    m_liftMayCome = false;
    settle();
}

void ArchiveDownload::awaitSignedSize()
{
    m_liftMayCome = true;
}

void ArchiveDownload::keepBound()
{
    m_liftMayCome = false;
    if (m_running)
        settle();
}

// The bound is final now: what is beyond it fails, and a held body goes on within it.
void ArchiveDownload::settle()
{
    const Outcome sized =
        m_guard.checkSize(std::max(double(m_received + m_pending.size()), m_expected));
    if (!sized.ok()) {
        fail(sized, Part::Discard);
        return;
    }
    if (!m_held)
        return;
    m_held = false;
    // The free space was not looked at for a body beyond the bound: it is now.
    const Outcome admitted = m_guard.admit(m_received, m_expected);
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

// Nothing is read meanwhile: the reply's bounded buffer fills and the connection waits. The
// signature's own fetch limit bounds the wait, so neither stall nor speed is watched.
void ArchiveDownload::hold()
{
    m_held = true;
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
    m_requestFrom = m_received;
    m_reply = m_network.get(request);
    m_reply->setReadBufferSize(kReadBuffer);
    connect(m_reply, &QNetworkReply::readyRead, this, &ArchiveDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ArchiveDownload::onFinished);
    connect(m_reply, &QNetworkReply::metaDataChanged, &m_stall, qOverload<>(&QTimer::start));
    m_stall.start(m_limits.stallTimeout);
}

int ArchiveDownload::status() const
{
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Decides on the response before a byte of it is written.
bool ArchiveDownload::beginBody()
{
    m_bodyStarted = true;
    const int code = status();
    m_result.location = m_location;
    m_result.status = code;
    m_result.headers = m_reply->rawHeaderPairs();
    // Asked for as they are: a compressed body would be a bomb the size checks cannot see.
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity" && HttpStatus::isSuccess(code)) {
        fail(ErrorKind::HttpStatus, QStringLiteral("Codificacion no admitida"));
        return false;
    }
    if (code == 416 && m_resumeFrom > 0 && !m_restarted) {
        restartWithoutResume();
        return false;
    }
    bool accepted = false;
    if (code == 206 && m_resumeFrom > 0)
        accepted = acceptResumedBody();
    else if (code == 200)
        accepted = acceptWholeBody();
    else
        fail(ErrorKind::HttpStatus, HttpStatus::describe(code));
    if (!accepted)
        return false;
    // The size is what the header says of the whole archive; resumed bytes count as written.
    const double size = m_expected >= 0 ? m_expected : 0;
    if (m_liftMayCome && !m_guard.checkSize(std::max(double(m_received), m_expected)).ok()) {
        hold();
        emit bodyStarted(m_received, size); // which asks for the signature
        return false;
    }
    const Outcome admitted = m_guard.admit(m_received, m_expected);
    if (!admitted.ok()) {
        fail(admitted, Part::Discard);
        return false;
    }
    emit bodyStarted(m_received, size);
    return true;
}

bool ArchiveDownload::acceptResumedBody()
{
    static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const auto match =
        range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")).trimmed());
    if (!match.hasMatch() || match.captured(1).toLongLong() != m_resumeFrom) {
        fail(ErrorKind::HttpStatus, QStringLiteral("Rango no valido del servidor"));
        return false;
    }
    if (match.captured(3) != u"*")
        m_expected = match.captured(3).toDouble();
    if (!m_file.isOpen() && !m_part->openToAppend(m_file)) {
        fail(ErrorKind::Disk, QStringLiteral("No se pudo abrir %1.part").arg(m_name));
        return false;
    }
    m_hasher = std::make_unique<FileHasher>(m_part->path());
    m_hasher->grownTo(m_received); // what the earlier attempt saved
    return true;
}

bool ArchiveDownload::acceptWholeBody()
{
    if (m_resumeFrom > 0) { // the file changed on the server: start over
        m_resumeFrom = 0;
        m_received = 0;
    }
    // A length that is not a whole number tells nothing: the body is taken until the connection
    // ends, and the signature decides whether it is whole.
    bool whole = false;
    const QByteArray length = m_reply->rawHeader("Content-Length").trimmed();
    const qint64 promised = length.toLongLong(&whole);
    m_expected = whole && promised >= 0 && !length.startsWith('+') ? double(promised) : -1;
    if (!m_part->openAfresh(m_file)) {
        fail(ErrorKind::Disk, QStringLiteral("No se pudo crear %1.part").arg(m_name));
        return false;
    }
    m_hasher = std::make_unique<FileHasher>(m_part->path());
    keepValidator();
    return true;
}

void ArchiveDownload::keepValidator()
{
    // Only a strong validator may guard a later range request.
    QByteArray validator = m_reply->rawHeader("ETag");
    if (validator.isEmpty() || validator.startsWith("W/"))
        validator = m_reply->rawHeader("Last-Modified");
    m_part->keepValidator(validator);
}

void ArchiveDownload::restartWithoutResume()
{
    // The .part is already whole (or the server lost it): resuming cannot succeed, so start over.
    m_restarted = true;
    logRequest(Outcome::failure(ErrorKind::HttpStatus,
                                QStringLiteral("range not satisfiable, starting over")));
    m_hasher.reset();
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_part->discard();
    m_resumeFrom = 0;
    m_received = 0;
    sendRequest();
}

bool ArchiveDownload::isRedirect() const
{
    const int code = status();
    return code >= 300 && code < 400 && code != 304 && m_reply->hasRawHeader("Location");
}

void ArchiveDownload::followRedirect()
{
    const QUrl target =
        m_location.resolved(QUrl::fromEncoded(m_reply->rawHeader("Location").trimmed()));
    if (++m_redirects > kMaxRedirects) {
        fail(ErrorKind::Network, QStringLiteral("Demasiadas redirecciones"));
        return;
    }
    const QString shown = target.toDisplayString(QUrl::RemoveUserInfo);
    if (!target.isValid() || (target.scheme() != u"http" && target.scheme() != u"https")) {
        fail(ErrorKind::Network,
             QStringLiteral("Redireccion a una direccion que no es http ni https: %1")
                 .arg(shown.isEmpty() ? QStringLiteral("(no valida)") : shown));
        return;
    }
    if (m_location.scheme() == u"https" && target.scheme() != u"https") {
        fail(ErrorKind::Network, QStringLiteral("Redireccion insegura"));
        return;
    }
    logRequest(Outcome::failure(ErrorKind::None, QStringLiteral("redirected to ") + shown));
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_location = target;
    sendRequest();
}

void ArchiveDownload::onReadyRead()
{
    if (!m_running || !m_reply || m_held)
        return;
    m_stall.start(m_limits.stallTimeout);
    if (!m_bodyStarted && isRedirect()) {
        m_reply->readAll(); // the redirect's own body is nobody's archive
        return;
    }
    if (!m_bodyStarted && !beginBody())
        return;
    drain(false);
}

void ArchiveDownload::consume(const char *data, qint64 size, bool last)
{
    // A piece begun in an earlier read is completed first; whole pieces then go straight from
    // the read buffer to the file, and only a short tail is kept.
    if (!m_pending.isEmpty()) {
        const qint64 take = std::min(kPiece - qint64(m_pending.size()), size);
        m_pending.append(data, take);
        data += take;
        size -= take;
        if (m_pending.size() == kPiece || last) {
            const bool written = writePieces(m_pending.constData(), m_pending.size());
            m_pending.clear();
            if (!written)
                return;
        }
    }
    const qint64 whole = last ? size : size / kPiece * kPiece;
    if (whole > 0 && !writePieces(data, whole))
        return;
    if (size > whole)
        m_pending.append(data + whole, size - whole);
    // A tail held back still counts against the bound: an endless body is stopped at once.
    const Outcome sized = m_guard.checkSize(double(m_received + m_pending.size()));
    if (!sized.ok()) {
        fail(sized, Part::Discard);
        return;
    }
    // The hasher reads what the kernel holds: hand it the bytes, then tell it.
    if (!m_file.flush()) {
        fail(ErrorKind::Disk, whyNotWritten(m_file), Part::Discard);
        return;
    }
    if (m_hasher)
        m_hasher->grownTo(m_received);
    emit progressed(m_received);
}

bool ArchiveDownload::writePieces(const char *data, qint64 size)
{
    const Outcome allowed = m_guard.allowWrite(m_received + size, size);
    if (!allowed.ok()) {
        fail(allowed, Part::Discard);
        return false;
    }
    // A disk that refuses a write is most likely full: the .part goes rather than keep it full.
    if (m_file.write(data, size) != size) {
        fail(ErrorKind::Disk, whyNotWritten(m_file), Part::Discard);
        return false;
    }
    m_received += size;
    return true;
}

void ArchiveDownload::drain(bool last)
{
    qint64 n;
    while (m_running && !m_held && (n = m_reply->read(m_buffer.data(), readable())) > 0) {
        m_guard.arrived(n);
        consume(m_buffer.constData(), n, false);
    }
    if (m_running && !m_held && last)
        consume(nullptr, 0, true);
}

// While a signed size may lift the bound, a body is read only up to it; one that has more to
// give then waits for that size.
qint64 ArchiveDownload::readable()
{
    if (!m_liftMayCome || m_guard.maxSize() < 0)
        return m_buffer.size();
    const qint64 room = m_guard.maxSize() - m_received - m_pending.size();
    if (room <= 0 && m_reply->bytesAvailable() > 0)
        hold();
    return std::clamp<qint64>(room, 0, m_buffer.size());
}

void ArchiveDownload::onStall()
{
    fail(ErrorKind::Timeout, QStringLiteral("El servidor dejo de enviar datos"));
}

void ArchiveDownload::onFinished()
{
    if (!m_running || !m_reply || m_held)
        return;
    m_stall.stop();
    if (!m_bodyStarted && isRedirect()) {
        followRedirect();
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError && status() == 0) {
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
    if (!m_running || m_held)
        return;
    if (m_expected >= 0 && double(m_received) != m_expected) {
        fail(ErrorKind::Network, QStringLiteral("Descarga incompleta"));
        return;
    }
    complete();
}

void ArchiveDownload::complete()
{
    if (!m_file.flush()) {
        fail(ErrorKind::Disk, whyNotWritten(m_file));
        return;
    }
    m_file.close();
    if (m_hasher) // an empty hash tells the installer to hash the archive itself
        m_result.blake2b = m_hasher->finish(m_received);
    m_hasher.reset();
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
    m_request->ended(m_reply ? status() : 0, m_received - m_requestFrom, outcome);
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
    m_hasher.reset();
    // Whole pieces stay in the .part for the next attempt; a torn one is dropped there.
    if (m_file.isOpen()) {
        if (part == Part::Keep)
            m_file.flush();
        m_file.close();
    }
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
