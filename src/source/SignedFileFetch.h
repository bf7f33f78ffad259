#pragma once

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
    void start();
    bool isFinished() const { return m_result.has_value(); }
    // Delivers events until the fetch has ended, then hands its result over (the body only when
    // it is authentic); once only.
    FetchResult take();

signals:
    void finished();

private:
    void askFile();
    void fileArrived();
    void signatureArrived();
    // What the base asked now gave: the end, or the next base's turn.
    void attempted(FetchResult result);

    Transfer &m_transfer;
    BaseOrder::Turns m_turns;
    TrustedKeys m_keys;
    QString m_name;
    qint64 m_maxBytes;
    std::unique_ptr<SmallFetch> m_file;
    std::unique_ptr<SmallFetch> m_signature;
    QByteArray m_body; // the file while its signature is on its way
    std::optional<FetchResult> m_result;
};
