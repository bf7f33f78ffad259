/*
 * Turns transfer results into the failure an operator reads, before the archive itself is
 * examined. download() judges the archive's transfer and signature() the one beside it; both word
 * a refusal through refusal() and tell an absent file from other failures with isMissing().
 */
#include "ServedResponses.h"

#include "net/HttpStatus.h"

namespace ServedResponses {

bool isMissing(int status)
{
    return status == 404 || status == 410;
}

QString refusal(const Outcome &outcome, int status)
{
    // Status 0 stands for no answer. A success status whose transfer broke off also falls through
    // to the transfer's own message.
    if (status != 0 && !HttpStatus::isSuccess(status))
        return QStringLiteral("the server answered %1").arg(status);
    return outcome.message;
}

Outcome download(const DownloadResult &result, std::optional<qint64> signedSize)
{
    // Cancelled goes back untouched, because ServerCheck reads that kind as its time limit running
    // out.
    if (result.outcome.ok() || result.outcome.kind == ErrorKind::Cancelled)
        return result.outcome;
    if (isMissing(result.status))
        return Outcome::failure(
            ErrorKind::HttpStatus,
            QStringLiteral("missing (the server answered %1)").arg(result.status));
    if (signedSize && result.outcome.kind == ErrorKind::Archive)
        return Outcome::failure(
            ErrorKind::Archive,
            QStringLiteral("the server sends more than the %1 bytes signed").arg(*signedSize));
    return Outcome::failure(result.outcome.kind, QStringLiteral("the download fails: ") +
                                                     refusal(result.outcome, result.status));
}

Outcome signature(const ServedFetch::Reply &reply, std::optional<qint64> signedSize, qint64 served)
{
    if (!reply.outcome.ok())
        return Outcome::failure(ErrorKind::Signature,
                                (isMissing(reply.status)
                                     ? QStringLiteral("its signature is missing (%1)")
                                     : QStringLiteral("its signature cannot be fetched (%1)"))
                                    .arg(refusal(reply.outcome, reply.status)));
    // Without a signed size there is nothing to compare, so success here does not mean the
    // signature holds.
    if (signedSize && *signedSize != served)
        return Outcome::failure(
            ErrorKind::Signature,
            QStringLiteral("signed for %1 bytes, the server sent %2").arg(*signedSize).arg(served));
    return Outcome::success();
}

} // namespace ServedResponses
