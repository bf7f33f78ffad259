/*
 * Fetches a run of adjacent pieces with one HTTP range request and splits the body into a file per
 * piece. run() sends the request and spins a local event loop; take() has accept() judge the
 * headers once, then passes blocks to write(), which cuts them at piece bounds, and closePiece()
 * checks and renames each finished file. The position is shared in m_piece and m_inPiece. Every
 * way out once the request is sent, success included, goes through end(), which sets m_done,
 * releases the reply and emits ended() to quit the loop.
 */
#include "net/RangeFetch.h"

#include "formats/ChunkBytes.h"
#include "net/HttpRequest.h"
#include "net/HttpStatus.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <memory>

namespace {

// With the reply's buffer full at 1 MiB, Qt stops reading from the socket, so a slow disk holds
// the server back instead of filling memory.
constexpr qint64 kReadBuffer = 1 << 20;

QString partOf(const QString &path)
{
    return path + QStringLiteral(".part");
}

} // namespace

// m_url must stay declared before m_requestLog, which is initialised from it. The shorter wait
// wins: a stall limit of 30 s with giveWayAfter at 5 s gives up after 5 s of silence.
RangeFetch::RangeFetch(QNetworkAccessManager &network, const TransferLimits &limits, QUrl url,
                       QList<Piece> pieces, EventLog &log,
                       std::optional<std::chrono::milliseconds> giveWayAfter)
    : m_network(network), m_url(std::move(url)), m_pieces(std::move(pieces)),
      m_requestLog(log, m_url),
      m_stallAfter(giveWayAfter ? std::min(*giveWayAfter, limits.stallTimeout) : limits.stallTimeout),
      m_speed(limits, QString())
{
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, [this] {
        end(Outcome::failure(ErrorKind::Timeout, QStringLiteral("Tiempo agotado")));
    });
    // A trickle that never quite stops would hold the player as long as the server likes.
    connect(&m_speed, &BodyGuard::tooSlow, this, [this] {
        end(Outcome::failure(ErrorKind::Timeout, QStringLiteral("El servidor dejo de enviar datos")));
    });
}

// Reached with a reply or an open file only if end() never ran; the half-written .part goes with
// the object.
RangeFetch::~RangeFetch()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
    }
    if (m_file.isOpen())
        m_file.remove();
}

QString RangeFetch::alteredReason(const QString &name)
{
    return QStringLiteral("Una parte de %1 no es la firmada").arg(name);
}

RangeFetch::Result RangeFetch::run(const std::function<void(qint64)> &advanced)
{
    m_advanced = advanced;
    // Nothing to ask for succeeds at once, without a request or a log line.
    if (m_pieces.isEmpty())
        return {Outcome::success(), false};
    const qint64 first = m_pieces.first().offset;
    // Both ends of an HTTP range are inclusive, hence the - 1: pieces at 1000 (500 bytes) and 1500
    // (300 bytes) ask for bytes=1000-1799.
    const qint64 last = m_pieces.last().offset + m_pieces.last().length - 1;
    QNetworkRequest request = HttpRequest::forUrl(m_url);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(first) + '-' +
                                      QByteArray::number(last));
    m_reply = m_network.get(request);
    m_reply->setReadBufferSize(kReadBuffer);
    connect(m_reply, &QNetworkReply::readyRead, this, &RangeFetch::take);
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        // Bytes may still be unread when the reply finishes, so they are taken first. That can end
        // the fetch and null m_reply, which is why m_done is looked at before the reply is touched
        // again.
        take();
        if (m_done)
            return;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_reply->error() != QNetworkReply::NoError && !HttpStatus::isError(status))
            end(Outcome::failure(ErrorKind::Network, m_reply->errorString()));
        else if (!m_accepted)
            end(Outcome::failure(ErrorKind::HttpStatus, HttpStatus::describe(status)));
        else
            end(Outcome::failure(ErrorKind::Network, QStringLiteral("Respuesta incompleta")));
    });
    m_stall.start(m_stallAfter);
    m_speed.startWatch();
    // An ended() emitted before the loop is connected would be missed, and the loop would then
    // never quit.
    if (!m_done) {
        QEventLoop loop;
        connect(this, &RangeFetch::ended, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return m_result;
}

// The response must be the range asked for, byte for byte where it starts and ends; a server
// that ignores ranges answers 200 with the whole file, which the caller fetches another way.
bool RangeFetch::accept()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200) {
        m_result.wholeBody = true;
        end(Outcome::failure(ErrorKind::HttpStatus,
                             QStringLiteral("El servidor no sirve partes de un archivo")));
        return false;
    }
    if (status != 206) {
        end(Outcome::failure(ErrorKind::HttpStatus, HttpStatus::describe(status)));
        return false;
    }
    const qint64 first = m_pieces.first().offset;
    const qint64 last = m_pieces.last().offset + m_pieces.last().length - 1;
    static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const QRegularExpressionMatch said =
        range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range").trimmed()));
    // Offsets and lengths count the bytes as stored on the server, so a body under any content
    // coding but identity could not be cut into pieces.
    const QByteArray coding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!said.hasMatch() || said.captured(1).toLongLong() != first ||
        said.captured(2).toLongLong() != last || (!coding.isEmpty() && coding != "identity")) {
        end(Outcome::failure(ErrorKind::HttpStatus,
                             QStringLiteral("El servidor no sirve la parte pedida")));
        return false;
    }
    m_accepted = true;
    return true;
}

void RangeFetch::take()
{
    if (m_done || !m_reply)
        return;
    // Headers are judged once, when a body byte is there or the reply has finished. A refusal has
    // already gone through end(), so m_reply is null by then.
    if (!m_accepted && (m_reply->bytesAvailable() > 0 || m_reply->isFinished()) &&
        m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && !accept())
        return;
    if (!m_accepted)
        return;
    m_stall.start(m_stallAfter);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    // The last piece's last byte ends the fetch, and the reply with it.
    while (!m_done && m_reply->bytesAvailable() > 0) {
        const qint64 got = m_reply->read(block.data(), block.size());
        if (got <= 0)
            break;
        m_speed.arrived(got);
        const bool written = write(block.constData(), got);
        if (m_advanced)
            m_advanced(got);
        if (!written)
            return;
    }
}

// Bytes of the body, split at the pieces' bounds; a piece's file is opened at its first byte
// and judged at its last.
bool RangeFetch::write(const char *data, qint64 size)
{
    while (size > 0) {
        if (m_piece >= m_pieces.size()) {
            end(Outcome::failure(ErrorKind::HttpStatus,
                                 QStringLiteral("El servidor envia mas de lo pedido")));
            return false;
        }
        const Piece &piece = m_pieces[m_piece];
        if (!m_file.isOpen()) {
            m_file.setFileName(partOf(piece.path));
            if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                end(Outcome::failure(ErrorKind::Disk, m_file.errorString()));
                return false;
            }
            // For a deflated piece the hash covers what it inflates to, so the check is given that
            // size rather than the length on the wire.
            m_check = std::make_unique<ChunkBytes>(
                piece.hash, piece.deflated ? piece.inflatedSize : piece.length, piece.deflated);
            m_inPiece = 0;
        }
        // A block may straddle two pieces: with 70 of 100 bytes in and 50 arriving, 30 complete
        // this piece and the next turn of the loop opens a new file for the other 20.
        const qint64 now = std::min(size, piece.length - m_inPiece);
        if (m_file.write(data, now) != now) {
            end(Outcome::failure(ErrorKind::Disk, m_file.errorString()));
            return false;
        }
        // The check can refuse a piece before its last byte; what was written of it is deleted at
        // once.
        if (!m_check->add(data, now)) {
            m_file.close();
            QFile::remove(m_file.fileName());
            end(Outcome::failure(ErrorKind::Signature, alteredReason(m_url.fileName())));
            return false;
        }
        m_inPiece += now;
        data += now;
        size -= now;
        if (m_inPiece == piece.length && !closePiece())
            return false;
    }
    return true;
}

bool RangeFetch::closePiece()
{
    const Piece &piece = m_pieces[m_piece];
    // Flushing hands Qt's buffered bytes to the system, so a write that fails this late is noticed
    // before the piece can get its final name.
    const bool flushed = m_file.flush();
    m_file.close();
    if (!flushed || !m_check->finish()) {
        QFile::remove(m_file.fileName());
        end(flushed ? Outcome::failure(ErrorKind::Signature,
                                       alteredReason(m_url.fileName()))
                    : Outcome::failure(ErrorKind::Disk, m_file.errorString()));
        return false;
    }
    // QFile::rename does not overwrite, so an older file at the piece's path has to go first.
    QFile::remove(piece.path);
    if (!QFile::rename(m_file.fileName(), piece.path)) {
        QFile::remove(m_file.fileName());
        end(Outcome::failure(ErrorKind::Disk, QStringLiteral("No se pudo guardar una parte")));
        return false;
    }
    // Zeroed before end() runs, since the finished piece is counted through m_piece from here on
    // and would otherwise be logged twice.
    m_inPiece = 0;
    if (++m_piece == m_pieces.size())
        end(Outcome::success());
    return true;
}

// The first outcome stands; later calls return at once, so a timer and a reply ending together do
// no harm.
void RangeFetch::end(Outcome outcome)
{
    if (m_done)
        return;
    m_done = true;
    m_stall.stop();
    m_speed.stopWatch();
    if (m_file.isOpen()) {
        m_file.close();
        QFile::remove(m_file.fileName());
    }
    m_result.outcome = std::move(outcome);
    qint64 bytes = 0;
    // Finished pieces plus the part of the current one: 500 bytes done and 120 into the next log
    // 620.
    for (qsizetype i = 0; i < m_piece; ++i)
        bytes += m_pieces[i].length;
    m_requestLog.ended(m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                               : 0,
                       bytes + m_inPiece, m_result.outcome);
    if (m_reply) {
        // Disconnected first so that no signal of the reply comes back here, and deleted later
        // because this often runs inside one of its signals.
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    emit ended();
}
