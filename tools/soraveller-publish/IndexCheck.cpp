/*
 * Judges the index of an archive, either beside it in a folder or as a server delivers it. Both
 * routes gather the index and its signature and hand them to the same check, which verifies the
 * signature before the bytes are parsed and only then holds the index against the archive. A
 * default Verdict means Absent, so an early return of an empty one says that there is no index,
 * while a Bad one carries its reason.
 */
#include "IndexCheck.h"

#include "ServedFetch.h"
#include "ServedResponses.h"
#include "VerdictWords.h"
#include "formats/ArchiveIndex.h"
#include "formats/Minisign.h"
#include "net/HttpRequest.h"
#include "source/ServerLayout.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

using IndexCheck::State;
using IndexCheck::Verdict;

Verdict bad(const QString &why)
{
    return {State::Bad, why, {}};
}

// The index's bytes, already authentic, against the archive.
Verdict against(const QByteArray &text, const QString &archivePath)
{
    QString why;
    const auto index = ArchiveIndex::parse(text, &why);
    if (!index)
        return bad(QStringLiteral("not an index: ") + why);
    const Outcome checked = index->checkArchive(archivePath);
    if (!checked.ok())
        return bad(QStringLiteral("does not match its archive: ") + checked.message);
    // Handing back the very bytes that verified lets IndexCommand::indexOne sign them again
    // without reading the file a second time.
    return {State::Good, {}, text};
}

constexpr qint64 kSignatureBytes = 64 * 1024;

// The index's bytes and its signature, checked with the publisher's key for the index's own
// name, then against the archive.
Verdict authentic(const QString &publicKeyText, const QByteArray &text, const QByteArray &signature,
                  const QString &name, const QString &archivePath)
{
    const Minisign::Verdict verdict =
        Minisign::verifyBytes(publicKeyText.toUtf8(), signature, text, name);
    if (verdict == Minisign::Verdict::Mismatch)
        return bad(QStringLiteral("the signature does not match: the index was changed "
                                  "after signing"));
    if (verdict != Minisign::Verdict::Authentic)
        return bad(VerdictWords::cause(verdict, publicKeyText, signature));
    return against(text, archivePath);
}

// The size is tested before reading, so a file over the limit is refused rather than cut short;
// one of exactly most bytes is still read. Both failures give nothing, and the caller cannot tell
// them apart.
std::optional<QByteArray> readAll(const QString &path, qint64 most)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > most)
        return std::nullopt;
    return file.readAll();
}

} // namespace

namespace IndexCheck {

Verdict inFolder(const QString &publicKeyText, const QString &archivePath,
                 const QString &archiveName)
{
    const QString name = ServerLayout::indexName(archiveName);
    const QString path = ServerLayout::indexName(archivePath);
    const QString signaturePath = ServerLayout::signatureName(path);
    // Remembered for the message below: without text, it separates an index that is there but
    // unusable from one that is gone while its signature remains.
    const bool hasIndex = QFileInfo::exists(path);
    // Absent only when both files are gone. A signature left alone goes on and ends as Bad.
    if (!hasIndex && !QFileInfo::exists(signaturePath))
        return {};
    const auto text = readAll(path, ArchiveIndex::kMaxBytes);
    const auto signature = readAll(signaturePath, kSignatureBytes);
    if (!text)
        return bad(hasIndex ? QStringLiteral("cannot be read, or is too large")
                            : QStringLiteral("missing beside its signature"));
    if (!signature)
        return bad(QStringLiteral("its signature is missing"));
    return authentic(publicKeyText, *text, *signature, name, archivePath);
}

// Unlike inFolder, this decides on the index alone whether there is one: when the server reports
// it missing, the signature is not asked for, and the verdict is Absent.
Verdict served(ServedFetch &fetch, const QUrl &archiveUrl, const QString &publicKeyText,
               const QString &archivePath, const QString &archiveName)
{
    const QString name = ServerLayout::indexName(archiveName);
    // The index's address comes from the archive's by the same naming rule as a file path, and the
    // signature's address from the index's in turn.
    const QUrl url(ServerLayout::indexName(archiveUrl.toString()));
    const ServedFetch::Reply text = fetch.get(HttpRequest::forUrl(url), ArchiveIndex::kMaxBytes);
    // Not served at all is an archive published without an index; anything else is a fault.
    if (!text.outcome.ok())
        return ServedResponses::isMissing(text.status)
                   ? Verdict{}
                   : bad(ServedResponses::refusal(text.outcome, text.status));
    const ServedFetch::Reply signature = fetch.get(
        HttpRequest::forUrl(QUrl(ServerLayout::signatureName(url.toString()))), kSignatureBytes);
    // The index was served, so a missing signature is a fault here and no longer a sign of an
    // archive published without an index.
    if (!signature.outcome.ok())
        return bad((ServedResponses::isMissing(signature.status)
                        ? QStringLiteral("its signature is missing (%1)")
                        : QStringLiteral("its signature cannot be fetched (%1)"))
                       .arg(ServedResponses::refusal(signature.outcome, signature.status)));
    return authentic(publicKeyText, text.body, signature.body, name, archivePath);
}

// A Bad verdict gets no note either; its reason is in why, for the caller to report.
QString note(const Verdict &verdict)
{
    return verdict.state == State::Absent ? QStringLiteral(" (no index: players fetch it whole)")
                                          : QString();
}

} // namespace IndexCheck
