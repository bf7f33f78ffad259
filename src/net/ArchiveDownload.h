#pragma once

#include "net/BodyGuard.h"
#include "net/DownloadObserver.h"
#include "net/PartFile.h"
#include "net/PieceWriter.h"
#include "net/RequestLog.h"
#include "net/SizeGate.h"
#include "net/TransferLimits.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class SpaceClaim;

// Saves one update archive as its body arrives, in pieces of 1024 bytes, into
// <folder>/<name>.part, and renames it over <name> only once the whole body is there. An
// interrupted download is resumed at the next attempt when the server supports ranges and the
// file has not changed meanwhile. It draws nothing: it reports where it has got, and whoever
// shows progress listens.
class ArchiveDownload : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kPiece = PieceWriter::kPiece;

    // name is the archive's file name in folder, whatever the address looks like.
    ArchiveDownload(QNetworkAccessManager &network, TransferLimits limits, QUrl url,
                    QString folder, QString name, EventLog &log = EventLog::discard(),
                    QObject *parent = nullptr);
    ~ArchiveDownload() override;

    void start();
    bool isRunning() const { return m_running; }
    // Stops a download that is no longer wanted; its whole pieces stay for a later resume.
    void cancel();
    // The most the archive may hold: the configured bound before the start, the size its
    // verified signature gives once known. A body (or a kept .part) beyond it fails the download
    // at once and leaves nothing behind.
    void limitSize(qint64 bytes);
    // A signed size may yet come and lift the configured bound: a body announced beyond it, or
    // one that reaches it, is held (not read, not failed) until limitSize() or keepBound() says.
    void awaitSignedSize();
    // No signed size will come: the configured bound stands, and a body held beyond it fails.
    void keepBound();
    // The install that may run beside this download, whose room it leaves free.
    void leaveRoomFor(const SpaceClaim *claim) { m_guard.leaveRoomFor(claim); }

    // Hands every report of this download to observer, for as long as context lives.
    void observe(DownloadObserver &observer, QObject *context);

    // No byte for this long (from now on) ends the download as stalled: shorter than the
    // usual limit where another server could serve the file instead.
    void stallAfter(std::chrono::milliseconds limit) { m_limits.stallTimeout = limit; }

signals:
    // The server has accepted the request and its body is being saved. received counts the
    // bytes already in the .part from an earlier attempt; size is the whole archive's size as the
    // response gives it (its Content-Length, or the total of its range), 0 when it gives none.
    void bodyStarted(qint64 received, double size);
    // Bytes saved so far, resumed ones included; sent after each batch of whole pieces.
    void progressed(qint64 received);
    // The download has ended, well or not; this is its one report of how.
    void finished(const DownloadResult &result);

private:
    void sendRequest();
    void onReadyRead();
    void onFinished();
    void onStall();
    bool beginBody();
    bool openResumed();
    bool openWhole();
    void followRedirect();
    void restartWithoutResume();
    void drain(bool last);
    qint64 readable();
    void hold();
    void settle();
    void consume(const char *data, qint64 size, bool last);
    // Bytes in the .part, resumed ones included.
    qint64 received() const { return m_writer ? m_writer->written() : 0; }
    // Whether the .part stays for a later resume. A .part that filled the disk or outgrew its
    // bound goes: the player's disk is never left full.
    enum class Part { Keep, Discard };
    void fail(ErrorKind kind, const QString &why, Part part = Part::Keep);
    void fail(const Outcome &outcome, Part part);
    void finish();
    void complete();
    void hashed(quint64 completion, const QByteArray &digest);
    void logRequest(const Outcome &outcome);

    QNetworkAccessManager &m_network;
    TransferLimits m_limits;
    QString m_folder;
    QUrl m_url;      // as requested: it names the file
    QUrl m_location; // where the current request goes, after redirects
    int m_redirects = 0;
    QString m_name;
    std::optional<PartFile> m_part; // the .part and its validator, once the name is known
    QPointer<QNetworkReply> m_reply;
    EventLog &m_log;
    std::optional<RequestLog> m_request; // the request under way, for the operator's log
    qint64 m_requestFrom = 0;             // bytes in the .part when it was sent
    std::optional<PieceWriter> m_writer; // the body into the .part, once the name is known
    QTimer m_stall;
    BodyGuard m_guard;
    QByteArray m_buffer; // reused for every read of the reply
    QByteArray m_validator;
    qint64 m_resumeFrom = 0;
    double m_expected = -1; // whole body length when the server told it
    bool m_bodyStarted = false;
    bool m_running = false;
    quint64 m_completions = 0; // which completion a hash that arrives belongs to
    bool m_restarted = false;
    SizeGate m_gate; // the body's wait for a signed size
    DownloadResult m_result;
};
