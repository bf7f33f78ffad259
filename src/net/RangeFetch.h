#pragma once

#include "net/BodyGuard.h"
#include "net/RequestLog.h"
#include "net/TransferLimits.h"
#include "util/EventLog.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ChunkBytes;
class QNetworkAccessManager;
class QNetworkReply;

// Adjacent pieces of one file of the server, asked for in one range request and saved each in a
// file of its own. A piece is kept only once all its bytes have arrived and hash to what the
// signed index gives (BLAKE2b-256); until then it is "<path>.part", and a piece that hashes to
// anything else stops the fetch before anything of it is kept.
class RangeFetch : public QObject
{
    Q_OBJECT

public:
    struct Piece
    {
        qint64 offset = 0; // in the server's file
        qint64 length = 0;
        QString path;      // where it is kept
        QByteArray hash;   // BLAKE2b-256 of its bytes, or of what they inflate to
        // A chunk of a deflated entry: its bytes inflate on their own to inflatedSize bytes.
        bool deflated = false;
        qint64 inflatedSize = 0;
    };

    struct Result
    {
        Outcome outcome;
        // The server answered with the whole file rather than the range: it serves no ranges.
        bool wholeBody = false;
    };

    // pieces: adjacent, in order of offset, none empty. Held to the limits of an archive's
    // download: no byte for the stall time, or less than the least speed over its window, ends
    // it; giveWayAfter, where another base could serve the pieces instead, shortens the wait
    // for an answer or a byte to that.
    RangeFetch(QNetworkAccessManager &network, const TransferLimits &limits, QUrl url,
               QList<Piece> pieces, EventLog &log,
               std::optional<std::chrono::milliseconds> giveWayAfter = std::nullopt);
    ~RangeFetch() override;

    // Runs the request to its end, delivering events; advanced hears each block's byte count.
    Result run(const std::function<void(qint64 bytes)> &advanced);

    // Why a piece's bytes are refused: they are not the ones the publisher signed.
    static QString alteredReason(const QString &name);

signals:
    void ended();

private:
    bool accept();
    void take();
    bool write(const char *data, qint64 size);
    bool closePiece();
    void end(Outcome outcome);

    QNetworkAccessManager &m_network;
    QUrl m_url;
    QList<Piece> m_pieces;
    RequestLog m_requestLog;
    QNetworkReply *m_reply = nullptr;
    QTimer m_stall;
    std::chrono::milliseconds m_stallAfter;
    BodyGuard m_speed;
    QFile m_file;
    std::unique_ptr<ChunkBytes> m_check;
    qsizetype m_piece = 0;
    qint64 m_inPiece = 0;
    bool m_accepted = false;
    bool m_done = false;
    Result m_result;
    std::function<void(qint64)> m_advanced;
};
