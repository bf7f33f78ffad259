/*
 * Runs a small state machine driven by the finished signals of its fetches. Without a held copy a
 * turn goes askFileItself, fileArrived, askSignature, signatureArrived; with one, the signature
 * comes first and the file follows only if the copy does not verify. Every turn ends in attempted,
 * which either moves to the next base and starts over or stores the result and emits finished.
 * That can happen inside start(), so connect before calling it, or check isFinished() after.
 */
#include "source/SignedFileFetch.h"

#include "formats/Minisign.h"
#include "net/Transfer.h"
#include "source/ServerLayout.h"

#include <QEventLoop>

#include <utility>

namespace {

// A signature is a few lines; this only bounds what a hostile server can make us hold.
constexpr qint64 kSignatureBytes = 64 * 1024;

FetchResult invalidAddress()
{
    return {Outcome::failure(ErrorKind::Config, QStringLiteral("Direccion no valida")), {}};
}

} // namespace

SignedFileFetch::SignedFileFetch(Transfer &transfer, BaseOrder::Turns turns, TrustedKeys keys,
                                 QString name, qint64 maxBytes, QObject *parent)
    : QObject(parent), m_transfer(transfer), m_turns(std::move(turns)), m_keys(std::move(keys)),
      m_name(std::move(name)), m_maxBytes(maxBytes)
{
}

SignedFileFetch::~SignedFileFetch() = default;

void SignedFileFetch::start()
{
    if (m_turns.isEmpty()) {
        m_result = FetchResult{Outcome::failure(ErrorKind::Config, QStringLiteral("Sin servidor")), {}};
        emit finished();
        return;
    }
    askFile();
}

void SignedFileFetch::askFile()
{
    // A signature left from the previous base would otherwise make fileArrived judge this base's
    // file by it, without asking this base for its own.
    m_signatureBody.reset();
    if (m_held.isEmpty()) {
        askFileItself();
        return;
    }
    m_body = m_held;
    m_judgingHeld = true;
    askSignature();
}

void SignedFileFetch::askFileItself()
{
    m_file = m_transfer.beginFetch(ServerLayout::addressOf(m_turns.address(), m_name), m_maxBytes,
                                   m_turns.wait());
    if (!m_file) {
        attempted(invalidAddress());
        return;
    }
    connect(m_file.get(), &SmallFetch::finished, this, &SignedFileFetch::fileArrived);
}

void SignedFileFetch::askSignature()
{
    m_signature = m_transfer.beginFetch(
        ServerLayout::addressOf(m_turns.address(), ServerLayout::signatureName(m_name)),
        kSignatureBytes, m_turns.wait());
    if (!m_signature) {
        m_body.clear();
        attempted(invalidAddress());
        return;
    }
    connect(m_signature.get(), &SmallFetch::finished, this, &SignedFileFetch::signatureArrived);
}

void SignedFileFetch::fileArrived()
{
    FetchResult fetched = m_file->await();
    m_file.release()->deleteLater(); // it is still announcing its end
    if (!fetched.outcome.ok()) {
        attempted(std::move(fetched));
        return;
    }
    m_body = std::move(fetched.body);
    // Set only when this base's signature already failed the held copy; it is not fetched a second
    // time.
    if (m_signatureBody)
        conclude(m_keys.verifyBytes(*m_signatureBody, m_body, m_name));
    else
        askSignature();
}

void SignedFileFetch::signatureArrived()
{
    const FetchResult signature = m_signature->await();
    // Released like m_file: a new turn may assign m_signature while this fetch is still emitting,
    // and that would destroy it.
    m_signature.release()->deleteLater();
    const bool judgingHeld = std::exchange(m_judgingHeld, false);
    if (!signature.outcome.ok()) {
        // Ends the turn even when a copy is held: without a signature from this base, its file
        // could not be verified either.
        conclude(Minisign::Verdict::SignatureMissing);
        return;
    }
    const Minisign::Verdict verdict = m_keys.verifyBytes(signature.body, m_body, m_name);
    if (judgingHeld && verdict != Minisign::Verdict::Authentic) {
        // The copy is not what the server signs now: the file comes, judged by this signature.
        m_signatureBody = signature.body;
        m_body.clear();
        askFileItself();
        return;
    }
    m_tookHeld = judgingHeld;
    conclude(verdict);
}

void SignedFileFetch::conclude(Minisign::Verdict verdict)
{
    FetchResult result{Outcome::success(), std::move(m_body)};
    m_body = {};
    // Only an authentic body is passed on; for any other verdict the failure replaces it, and its
    // text becomes the reason giveWay logs.
    if (verdict != Minisign::Verdict::Authentic)
        result = {Outcome::failure(ErrorKind::Signature, Minisign::describe(verdict)), {}};
    attempted(std::move(result));
}

void SignedFileFetch::attempted(FetchResult result)
{
    if (result.outcome.ok())
        m_turns.served();
    else if (m_turns.giveWay(result.outcome.message)) {
        // giveWay has already advanced the turn, so this asks the next base. m_held is kept, so a
        // held copy is judged again there.
        askFile();
        return;
    }
    // Stored before the signal, since take() reads it as soon as its loop quits.
    m_result = std::move(result);
    emit finished();
}

FetchResult SignedFileFetch::take()
{
    if (!m_result) {
        QEventLoop loop;
        connect(this, &SignedFileFetch::finished, &loop, &QEventLoop::quit);
        if (!m_result)
            loop.exec();
    }
    FetchResult result = std::move(*m_result);
    // The outcome stays behind with an empty body, so isFinished() remains true and a second call
    // returns the outcome without the bytes.
    m_result = FetchResult{result.outcome, {}};
    return result;
}
