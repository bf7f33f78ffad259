/*
 * Tells whether a downloaded archive and its signature are the copies a local folder holds. The
 * tests run from cheap to costly: existence, size, hash, and then the signature's bytes. The first
 * that fails ends the comparison with a Config failure that names the folder, so success means
 * that all of them passed.
 */
#include "FolderComparison.h"

#include "formats/Blake2bStream.h"
#include "source/ServerLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

constexpr qint64 kSignatureBytes = 64 * 1024;

} // namespace

namespace FolderComparison {

Outcome compare(const QString &folder, const QString &name, const QString &downloaded,
                const QByteArray &servedBlake2b, const QByteArray &signature,
                const ToolOutput::Progress &progress)
{
    const auto stale = [](const QString &why) { return Outcome::failure(ErrorKind::Config, why); };
    const QString local = QDir(folder).filePath(name);
    if (!QFileInfo::exists(local))
        return stale(QStringLiteral("%1 does not hold it").arg(folder));
    const qint64 size = QFileInfo(local).size();
    // Stays empty when the sizes differ, and the one test below then reports that just as it
    // reports a different hash.
    std::optional<QByteArray> localHash;
    // Only a copy of the same size is read: any other is not the one served.
    if (size == QFileInfo(downloaded).size()) {
        const QString what = QStringLiteral("comparing ") + name;
        localHash = Blake2bStream::ofFile(local, [&](qint64 done) {
            if (progress)
                progress(what, done, size);
        });
    }
    if (!localHash || *localHash != servedBlake2b)
        return stale(QStringLiteral("not the copy %1 holds (a stale copy?)").arg(folder));
    // Compared byte for byte, not verified: a second valid signature over the same archive, with
    // another comment for instance, still counts as stale.
    QFile localSignature(ServerLayout::signatureName(local));
    if (!localSignature.open(QIODevice::ReadOnly) ||
        localSignature.read(kSignatureBytes) != signature)
        return stale(
            QStringLiteral("its signature is not the one %1 holds (a stale copy?)").arg(folder));
    return Outcome::success();
}

} // namespace FolderComparison
