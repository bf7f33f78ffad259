/*
 * Collects warnings about resuming a download, first from the headers the archive came with and
 * then from one ranged request for its end. The file already downloaded is the reference: its size
 * and last bytes determine what a right answer must contain. Header warnings do not stop the
 * probe, but a local file that cannot be opened or positioned ends it with the warnings found so
 * far.
 */
#include "ResumeProbe.h"

#include "ServedFetch.h"
#include "net/HttpRequest.h"

#include <QFile>
#include <QNetworkRequest>

#include <algorithm>

namespace {

// The tail of an archive asked for again with a range, the way a resume asks.
constexpr qint64 kProbeBytes = 1024;

} // namespace

namespace ResumeProbe {

QStringList warnings(ServedFetch &fetch, const QString &name, const QString &downloaded,
                     const QUrl &servedFrom, const ServedHeaders::Headers &headers)
{
    QStringList found;
    if (ServedHeaders::value(headers, "Content-Length").isEmpty())
        found << name + QStringLiteral(": no Content-Length: players see no size while it "
                                       "downloads, and a cut connection shows only at the "
                                       "signature check");
    const QByteArray validator = ServedHeaders::strongValidator(headers);
    if (validator.isEmpty())
        found << name + QStringLiteral(": no strong validator (ETag or Last-Modified): players "
                                       "cannot resume an interrupted download");

    // A resume as the updater asks for one: the rest of the archive from some point, provided
    // it is still the same archive.
    QFile file(downloaded);
    const qint64 size = file.size();
    // A file of 5000 bytes is asked for from 3976, which leaves 1024; one of 500 bytes is asked
    // for from 0, so the whole file is the tail.
    const qint64 from = std::max<qint64>(0, size - kProbeBytes);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return found;
    const QByteArray tail = file.read(kProbeBytes);
    QNetworkRequest request = HttpRequest::forUrl(servedFrom);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + '-');
    // If-Range asks for the part only while the validator still matches; otherwise a server
    // answers 200 with the whole file. Without a validator the plain range is still tried.
    if (!validator.isEmpty())
        request.setRawHeader("If-Range", validator);
    fetch.freshConnection(servedFrom);
    // Asking for status 206 cuts off a server that ignores the range at its headers, before it
    // sends the whole archive. The cap of 4096 bytes leaves room for an answer longer than the
    // tail to be seen as wrong.
    const ServedFetch::Reply probe = fetch.get(request, 4 * kProbeBytes, 206);
    const QString asked = validator.isEmpty()
                              ? QStringLiteral("a request for its last KiB")
                              : QStringLiteral("a request for its last KiB with If-Range");
    // Status 0 means no HTTP status came back, so the warning quotes the fetch's own message in
    // place of a number.
    if (probe.status != 206) {
        found << name + QStringLiteral(": no range support (%1 was answered %2): players cannot "
                                       "resume an interrupted download")
                            .arg(asked, probe.status != 0 ? QString::number(probe.status)
                                                          : probe.outcome.message);
        return found;
    }
    // The last position is inclusive: 5000 bytes asked for from 3976 must come back as bytes
    // 3976-4999/5000.
    const QByteArray range = "bytes " + QByteArray::number(from) + '-' +
                             QByteArray::number(size - 1) + '/' + QByteArray::number(size);
    // Header and body are both compared, since a server can announce the right range and still
    // send other bytes.
    if (ServedHeaders::value(probe.headers, "Content-Range") != range || probe.body != tail)
        found << name + QStringLiteral(": ranges answered wrongly (%1 did not get the archive's "
                                       "own last bytes): players who resume get a damaged "
                                       "archive")
                            .arg(asked);
    return found;
}

} // namespace ResumeProbe
