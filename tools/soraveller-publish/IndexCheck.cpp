#include "IndexCheck.h"

#include "VerdictWords.h"
#include "transfer/HttpStatus.h"
#include "transfer/ServerLayout.h"
#include "transfer/UpdateSource.h"
#include "transfer/index/ArchiveIndex.h"
#include "transfer/signature/Minisign.h"

#include <QFile>
#include <QFileInfo>

namespace {

using IndexCheck::State;
using IndexCheck::Verdict;

// The index's bytes, already authentic, against the archive.
Verdict against(const QByteArray &text, const QString &archivePath)
{
    QString why;
    const auto index = ArchiveIndex::parse(text, &why);
    if (!index)
        return {State::Bad, QStringLiteral("not an index: ") + why};
    const Outcome checked = index->checkArchive(archivePath);
    if (!checked.ok())
        return {State::Bad, QStringLiteral("does not match its archive: ") + checked.message};
    return {State::Good, {}};
}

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
    const bool hasIndex = QFileInfo::exists(path);
    if (!hasIndex && !QFileInfo::exists(signaturePath))
        return {};
    const auto text = readAll(path, ArchiveIndex::kMaxBytes);
    const auto signature = readAll(signaturePath, 64 * 1024);
    if (!text)
        return {State::Bad, hasIndex ? QStringLiteral("cannot be read, or is too large")
                                     : QStringLiteral("missing beside its signature")};
    if (!signature)
        return {State::Bad, QStringLiteral("its signature is missing")};
    const Minisign::Verdict verdict =
        Minisign::verifyBytes(publicKeyText.toUtf8(), *signature, *text, name);
    if (verdict == Minisign::Verdict::Mismatch)
        return {State::Bad, QStringLiteral("the signature does not match: the index was changed "
                                           "after signing")};
    if (verdict != Minisign::Verdict::Authentic)
        return {State::Bad, VerdictWords::cause(verdict, publicKeyText, *signature)};
    return against(*text, archivePath);
}

Verdict served(UpdateSource &source, const QString &archivePath, const QString &archiveName)
{
    const FetchResult fetched =
        source.signedFile(ServerLayout::indexName(archiveName), ArchiveIndex::kMaxBytes);
    if (!fetched.outcome.ok()) {
        const QString &why = fetched.outcome.message;
        // Not served at all is an archive published without an index; anything else is a fault.
        if (fetched.outcome.kind == ErrorKind::HttpStatus &&
            (why == HttpStatus::describe(404) || why == HttpStatus::describe(410)))
            return {};
        return {State::Bad, why};
    }
    return against(fetched.body, archivePath);
}

QString note(const Verdict &verdict)
{
    return verdict.state == State::Absent
               ? QStringLiteral(" (no index: players fetch it whole)")
               : QString();
}

} // namespace IndexCheck
