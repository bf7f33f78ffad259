#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// An HTTP/1.1 server on 127.0.0.1, port chosen by the system, that serves canned responses and
// misbehaves on request: drops, stalls, lies about lengths, redirects, answers ranges. It runs on
// the test's thread, so it serves while the code under test waits in its own event loops.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool sendLength = true;         // false: no Content-Length, the body ends with the close
        qint64 declaredLength = -1;     // a Content-Length other than the body's
        qint64 dropAfter = -1;          // close the connection after this many body bytes
        qint64 stallAfter = -1;         // stop sending (but keep the connection) after this many
        QByteArray etag;                // enables ranges: 206 for a matching If-Range
        bool closedRanges = true;       // "bytes=a-b" answered 206; false: the whole body
        int chunkDelayMs = 0;           // send the body in slices with this pause between them
        qint64 chunkSize = 64 * 1024;
        // Bytes spoiled on their way once: the first range that holds this offset is served
        // from body, every later one from mendedBody.
        qint64 spoiledOnceAt = -1;
        QByteArray mendedBody;
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
    };

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path = QString()) const;
    // The base an updater would be given: http://127.0.0.1:port/au/
    QString base() const;

    void serve(const QByteArray &path, const Response &response) { m_routes[path] = response; }
    void serve(const QByteArray &path, const QByteArray &body) { m_routes[path].body = body; }
    void remove(const QByteArray &path) { m_routes.remove(path); }
    void redirect(const QByteArray &from, const QByteArray &location, int status = 302);

    const QList<Request> &requests() const { return m_requests; }
    QList<QByteArray> requestedPaths() const;
    void clearLog() { m_requests.clear(); }

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);
    void sendSlices(QTcpSocket *socket, QByteArray data, qint64 sliceSize, int delayMs, bool close);

    QTcpServer m_server;
    QHash<QByteArray, Response> m_routes;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Request> m_requests;
};
