/*
 * Answers HTTP requests from a table of prepared responses, looked up by path. Each new socket is
 * wired to onReadable, which gathers bytes until a request head is complete, logs the request and
 * hands it to respond. That settles status, headers and range, writes the head and passes the body
 * to sendSlices, which may spread it over timer ticks. The handlers run from signals and timers on
 * one thread, so nothing is served unless that thread processes events.
 */
#include "LoopbackHttpServer.h"

#include <QPointer>

#include <algorithm>
#include <QTcpSocket>
#include <QTimer>

LoopbackHttpServer::LoopbackHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The sockets outlive the members their handlers use; silence them first.
    const auto sockets = m_server.findChildren<QTcpSocket *>();
    // m_server is the first member declared and so the last destroyed, and its child sockets go
    // with it. abort() can itself emit disconnected, so the handlers are detached before it.
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
    }
}

QUrl LoopbackHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

QString LoopbackHttpServer::base() const
{
    return url(QStringLiteral("/au/")).toString();
}

void LoopbackHttpServer::redirect(const QByteArray &from, const QByteArray &location, int status)
{
    Response response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Location"), location));
    m_routes[from] = response;
}

QList<QByteArray> LoopbackHttpServer::requestedPaths() const
{
    QList<QByteArray> paths;
    for (const Request &request : m_requests)
        paths.append(request.path);
    return paths;
}

void LoopbackHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Buffers are keyed by the socket's address, which a later socket may get again, so
            // the entry goes now. The socket is still emitting this signal, so its deletion waits
            // for the event loop.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadable(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer.append(socket->readAll());
    qsizetype end;
    // A head may come in pieces, or several in one read; an unfinished one stays buffered for the
    // next readyRead. Bytes after the blank line count as the next request, so requests must carry
    // no body.
    while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4);
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // "Range: bytes=0-99" is kept as "range" with "bytes=0-99"; trimmed() also takes off
            // the carriage return that the split leaves. A repeated name keeps its last value.
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                       lines.at(i).mid(colon + 1).trimmed());
        }
        m_requests.append(request);
        respond(socket, request);
    }
}

void LoopbackHttpServer::respond(QTcpSocket *socket, const Request &request)
{
    // Only the lookup drops the query: "/au/a.zip?x=1" finds the route "/au/a.zip", while the log
    // keeps the path as asked.
    const QByteArray path = request.path.left(request.path.indexOf('?') < 0
                                                  ? request.path.size()
                                                  : request.path.indexOf('?'));
    Response response;
    if (m_routes.contains(path)) {
        response = m_routes.value(path);
    } else {
        response.status = 404;
        response.body = "404 Not Found";
    }

    QByteArray body = response.body;
    int status = response.status;
    QList<QPair<QByteArray, QByteArray>> headers = response.headers;
    const QByteArray asked = request.headers.value("range");
    const qsizetype dash = asked.indexOf('-');
    if (response.spoiledOnceAt >= 0 && dash > 6) {
        // With spoiledOnceAt 150, bytes=100-199 gets the spoiled body and mends the route, so a
        // repeat gets the good bytes. bytes=200-299 gets mendedBody at once and leaves the route
        // spoiled for the range that holds the offset.
        if (asked.mid(6, dash - 6).toLongLong() <= response.spoiledOnceAt &&
            response.spoiledOnceAt <= asked.mid(dash + 1).toLongLong())
            m_routes[path].body = response.mendedBody; // for the next request
        else
            body = response.mendedBody;
    }
    // A closed range ("bytes=a-b"), as a catch-up asks for spans: served as asked, within the body.
    if (response.closedRanges && status == 200 && asked.startsWith("bytes=") && dash > 6 &&
        dash + 1 < asked.size() && !asked.contains(',')) {
        const qint64 from = asked.mid(6, dash - 6).toLongLong();
        // The end is cut to the body: of 1000 bytes, bytes=900-1200 is served as 900-999/1000, 100
        // bytes. A start past the end leaves from above to, and the whole body goes out with 200.
        const qint64 to = std::min<qint64>(asked.mid(dash + 1).toLongLong(), body.size() - 1);
        if (from <= to) {
            status = 206;
            headers.append(qMakePair(QByteArray("Content-Range"),
                                     "bytes " + QByteArray::number(from) + '-' +
                                         QByteArray::number(to) + '/' +
                                         QByteArray::number(body.size())));
            body = body.mid(from, to - from + 1);
        }
    } else if (!response.etag.isEmpty()) {
        headers.append(qMakePair(QByteArray("ETag"), response.etag));
        headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
        const QByteArray range = request.headers.value("range");
        const QByteArray ifRange = request.headers.value("if-range");
        // An open range: "bytes=500-" gives 500 from mid(6, 3). An If-Range naming another ETag
        // keeps 200 and the whole body, since the part the client holds belongs to other content.
        if (status == 200 && range.startsWith("bytes=") && range.endsWith('-') &&
            (ifRange.isEmpty() || ifRange == response.etag)) {
            const qint64 from = range.mid(6, range.size() - 7).toLongLong();
            if (from >= body.size()) {
                status = 416;
                headers.append(qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(body.size())));
                body.clear();
            } else {
                status = 206;
                headers.append(qMakePair(QByteArray("Content-Range"), "bytes " + QByteArray::number(from) + '-' +
                                                     QByteArray::number(body.size() - 1) + '/' +
                                                     QByteArray::number(body.size())));
                body = body.mid(from);
            }
        }
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Canned\r\n";
    for (const auto &header : headers)
        head += header.first + ": " + header.second + "\r\n";
    bool closeAfter = !response.sendLength;
    if (response.sendLength) {
        // The length is settled before the body is cut below, so after a drop or a stall the
        // client can tell that bytes are missing.
        const qint64 length = response.declaredLength >= 0 ? response.declaredLength : body.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    } else {
        head += "Connection: close\r\n";
    }
    head += "\r\n";
    socket->write(head);

    if (request.method == "HEAD")
        return;
    if (response.dropAfter >= 0) {
        body = body.left(response.dropAfter);
        closeAfter = true;
    }
    if (response.stallAfter >= 0) // the rest never comes; the connection stays open
        body = body.left(response.stallAfter);
    else if (response.declaredLength > body.size())
        closeAfter = true; // shorter than promised: the server goes away
    // Without a delay the slice is one byte larger than the body, so all of it goes in one write
    // and the slice size is above zero even for an empty body.
    sendSlices(socket, body, response.chunkDelayMs > 0 ? response.chunkSize : body.size() + 1,
               response.chunkDelayMs, closeAfter);
}

void LoopbackHttpServer::sendSlices(QTcpSocket *socket, QByteArray data, qint64 sliceSize,
                                    int delayMs, bool close)
{
    // The client may hang up between slices and the socket be deleted; the guard is then null and
    // the rest is dropped.
    QPointer<QTcpSocket> guard(socket);
    const QByteArray slice = data.left(sliceSize);
    // sliceSize must be above zero, or data never shrinks. With 65536, 150000 bytes go as 65536,
    // 65536 and 18928.
    data.remove(0, slice.size());
    socket->write(slice);
    if (data.isEmpty()) {
        if (close) {
            socket->flush();
            socket->disconnectFromHost();
        }
        return;
    }
    QTimer::singleShot(delayMs, this, [this, guard, data, sliceSize, delayMs, close] {
        if (guard)
            sendSlices(guard, data, sliceSize, delayMs, close);
    });
}
