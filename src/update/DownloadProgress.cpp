#include "update/DownloadProgress.h"

#include "transfer/ArchiveDownload.h"
#include "update/UpdateView.h"
#include "util/NumericText.h"

#include <cmath>

namespace {

// Repainting faster than a display refreshes only costs time.
constexpr qint64 kRefreshMs = 16;

qint64 piecesOf(qint64 bytes)
{
    return (bytes + ArchiveDownload::kPiece - 1) / ArchiveDownload::kPiece;
}

} // namespace

DownloadProgress::DownloadProgress(UpdateView &view) : m_view(view) {}

QString DownloadProgress::kilobyteCaption(double size)
{
    const double twoDecimals = std::round(size / 1024.0 * 100.0) / 100.0;
    return textOfNumber(std::floor(twoDecimals));
}

void DownloadProgress::bodyStarted(qint64 received, double size)
{
    m_started = true;
    m_pieces = piecesOf(received);
    m_shownPieces = m_pieces;
    m_view.setCaption(Caption::Vamos, textOfNumber(double(m_pieces)));
    m_view.setCaption(Caption::TamanoTotal, kilobyteCaption(size));
    m_total = numericValue(m_view.caption(Caption::TamanoTotal));
    m_track = m_view.trackWidth();
    m_view.setFillWidth((m_pieces > 1 && m_total > 0) ? double(m_pieces - 1) * m_track / m_total
                                                      : 0.0);
    m_sinceShown.start();
}

void DownloadProgress::progressed(qint64 received)
{
    m_pieces = piecesOf(received);
    if (m_sinceShown.elapsed() >= kRefreshMs)
        show();
}

void DownloadProgress::finished(const DownloadResult &)
{
    if (m_started) // progress is shown only once a body has begun
        show();
}

void DownloadProgress::show()
{
    m_sinceShown.start();
    m_view.setCaption(Caption::Vamos, textOfNumber(double(m_pieces)));
    // The fill is not clamped: a body longer than its announced size runs past the track.
    if (m_pieces != m_shownPieces && m_pieces > 1 && m_total > 0)
        m_view.setFillWidth(static_cast<float>(double(m_pieces - 1) * m_track / m_total));
    m_shownPieces = m_pieces;
}
