#pragma once

#include "formats/TrustedKeys.h"
#include "net/RangeFetch.h"
#include "net/SmallFetch.h"
#include "source/BaseOrder.h"
#include "source/SourceConfig.h"
#include "util/EventLog.h"
#include "util/Outcome.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class SignedFileFetch;
class Transfer;
class UpdateFetch;

// Where an update's bytes come from: the server's bases, tried in order, their layout and the key
// that makes what they serve trusted. Nothing else reads the bases or knows the names under them.
// Every base is untrusted alike: a file that does not verify, or a base that refuses, errs or
// stalls, gives way to the next base for that file; the log names which base served each file.
class UpdateSource
{
public:
    struct Count
    {
        Outcome outcome;
        double value = 0; // the count as the player reads the text served
        QString base;     // the base that served it
    };

    UpdateSource(Transfer &transfer, SourceConfig config, EventLog &log = EventLog::discard());
    ~UpdateSource();

    bool hasServer() const { return !m_config.bases.isEmpty(); }
    // The keys that make what the bases serve trusted, for the install's own check.
    TrustedKeys keys() const { return TrustedKeys(m_config.publicKey); }

    // How many updates the server publishes, from the first base that answers.
    Count count();
    // Update index's archive (counting from 0) and its signature, on their way into folder once
    // start() is called; null when no server is configured.
    std::unique_ptr<UpdateFetch> archive(double index, const QString &folder);
    // A small file of the server with its detached signature, verified for the file's own name;
    // the body only when it is authentic.
    FetchResult signedFile(const QString &name, qint64 maxBytes);
    // The same, on its way once started, so that several travel side by side; null when no
    // server is configured.
    std::unique_ptr<SignedFileFetch> beginSignedFile(const QString &name, qint64 maxBytes);
    // Adjacent pieces of update index's archive, each into its own file, in one range request
    // to the first base that serves them as signed; one that refuses, errs, stalls or serves
    // other bytes gives way to the next, and is asked last for the rest of the run (signed
    // files alike). advanced hears the bytes as they arrive.
    RangeFetch::Result pieces(double index, const QList<RangeFetch::Piece> &pieces,
                              const std::function<void(qint64)> &advanced);
    // The settings changed while the run goes on (an update wrote updater.ini): what is fetched
    // from now on comes from these bases and is verified by these keys.
    void reconfigure(SourceConfig config);
    // A fresh connection to the first base for the next archive, made while other work goes on.
    void prepareConnection();

    // The bases as the settings give them ("a b c"), each checked and ended in "/"; a base that
    // is not an http or https address is left out and named in refused.
    static QStringList parseBases(const QString &text, QString *refused);

private:
    // One file from the first base that serves it: attempt(base, wait) fetches it from one base
    // (its result carries an outcome); each that fails while another is left gives way, and the
    // log names the one that served.
    template <typename Result, typename Attempt>
    Result failOver(const QString &name, Result result, const Attempt &attempt)
    {
        BaseOrder::Turns turns = m_order->turnsFor(name);
        if (turns.isEmpty())
            return result;
        for (;;) {
            result = attempt(turns.base(), turns.wait());
            if (result.outcome.ok()) {
                turns.served();
                return result;
            }
            if (!turns.giveWay(result.outcome.message))
                return result;
        }
    }

    Transfer &m_transfer;
    SourceConfig m_config;
    EventLog &m_log;
    std::shared_ptr<BaseOrder> m_order;
};
