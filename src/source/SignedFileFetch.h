#pragma once

#include "formats/Minisign.h"
#include "formats/TrustedKeys.h"
#include "net/SmallFetch.h"
#include "source/BaseOrder.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class Transfer;

// A small signed file of the server on its way, from the first base that serves it authentic:
// the file, then its detached signature from the same base, verified for the file's own name. A
// base that refuses, errs, stalls or serves what does not verify gives way to the next. Several
// run side by side on the event loop: each reports once, by finished(), when it has the file or
// every base has failed it.
class SignedFileFetch : public QObject
{
    Q_OBJECT

public:
    SignedFileFetch(Transfer &transfer, BaseOrder::Turns turns, TrustedKeys keys, QString name,
                    qint64 maxBytes, QObject *parent = nullptr);
    ~SignedFileFetch() override;

    const QString &name() const { return m_name; }
    // A copy of the file held from before: each base is then asked for the signature first, and
    // when it verifies the copy, the file itself is not asked for. Before start().
    void holdCopy(QByteArray copy) { m_held = std::move(copy); }
    // Whether what take() handed over is the held copy, verified.
    bool tookHeld() const { return m_tookHeld; }
    void start();
    bool isFinished() const { return m_result.has_value(); }
    // Delivers events until the fetch has ended, then hands its result over (the body only when
    // it is authentic); once only.
    FetchResult take();

signals:
    void finished();

private:
    // This base's turn: the signature first when a copy is held, else the file.
    void askFile();
    void askFileItself();
    void askSignature();
    void fileArrived();
    void signatureArrived();
    // The end of this base's turn for the file in m_body, by the signature's verdict on it.
    void conclude(Minisign::Verdict verdict);
    // What the base asked now gave: the end, or the next base's turn.
    void attempted(FetchResult result);

    Transfer &m_transfer;
    BaseOrder::Turns m_turns;
    TrustedKeys m_keys;
    QString m_name;
    qint64 m_maxBytes;
    std::unique_ptr<SmallFetch> m_file;
    std::unique_ptr<SmallFetch> m_signature;
    QByteArray m_held;
    QByteArray m_body; // the file while its signature is on its way, or the held copy
    // The base's signature, when it did not verify the held copy: it judges the file instead.
    std::optional<QByteArray> m_signatureBody;
    bool m_judgingHeld = false;
    bool m_tookHeld = false;
    std::optional<FetchResult> m_result;
};
