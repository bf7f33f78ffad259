#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

class FileHasher;
class QNetworkAccessManager;
class QNetworkReply;
class Transfer;
class UpdateView;

// Saves one update archive as its body arrives, in pieces of 1024 bytes, into
// <folder>/<name>.part, and renames it over <name> only once the whole body is there. Drives the
// captions Vamos and TamanoTotal and the progress fill. An interrupted download is resumed at the
// next attempt when the server supports ranges and the file has not changed meanwhile.
class ArchiveDownload : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kPiece = 1024;

    ArchiveDownload(QNetworkAccessManager &network, const Transfer &transfer, UpdateView &view,
                    QString folder, QObject *parent = nullptr);
    ~ArchiveDownload() override;

    void start(const QUrl &url);
    bool isRunning() const { return m_running; }
    const Outcome &outcome() const { return m_outcome; }
    QString fileName() const { return m_name; }
    // BLAKE2b-512 of the saved archive; empty unless the download succeeded.
    QByteArray blake2b() const { return m_digest; }

    // The kilobyte figure shown for a size: two rounded decimals, then the whole part.
    static QString kilobyteCaption(double size);
    // The last segment of an address, as the archive's file name.
    static QString fileNameOf(const QUrl &url);

signals:
    // The server has accepted the request and its body is being saved.
    void bodyStarted();
    void finished();

private:
    void sendRequest();
    void onReadyRead();
    void onFinished();
    void onStall();
    bool beginBody();
    bool isRedirect() const;
    void followRedirect();
    void restartWithoutResume();
    void drain(bool last);
    void consume(const char *data, qint64 size, bool last);
    bool writePieces(const char *data, qint64 size);
    void pushProgress(bool force);
    void fail(ErrorKind kind, const QString &why);
    void finish();
    void complete();
    QString partPath() const;
    QString validatorPath() const;
    bool prepareResume();

    QNetworkAccessManager &m_network;
    const Transfer &m_transfer;
    UpdateView &m_view;
    QString m_folder;
    QUrl m_url;      // as requested: it names the file
    QUrl m_location; // where the current request goes, after redirects
    int m_redirects = 0;
    QString m_name;
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    QTimer m_stall;
    QElapsedTimer m_sincePush;
    std::unique_ptr<FileHasher> m_hasher; // hashes the .part on its own thread
    QByteArray m_digest;
    QByteArray m_buffer;  // reused for every read of the reply
    QByteArray m_pending; // the start of a piece that has not fully arrived
    QByteArray m_validator;
    qint64 m_resumeFrom = 0;
    qint64 m_received = 0; // bytes in the .part, resumed ones included
    double m_expected = -1; // whole body length when the server told it
    qint64 m_pieces = 0;    // Vamos
    double m_total = 0;     // TamanoTotal's numeric value
    double m_track = 0;
    double m_fill = 0;
    bool m_fillChanged = false;
    bool m_bodyStarted = false;
    bool m_running = false;
    bool m_restarted = false;
    Outcome m_outcome;
};
