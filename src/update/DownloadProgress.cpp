#include "update/DownloadProgress.h"

#include "net/ArchiveDownload.h"
#include "update/RunModel.h"
#include "update/UpdateView.h"

namespace {

// Repainting faster than a display refreshes only costs time.
constexpr qint64 kRefreshMs = 16;

qint64 piecesOf(qint64 bytes)
{
    return (bytes + ArchiveDownload::kPiece - 1) / ArchiveDownload::kPiece;
}

} // namespace

DownloadProgress::DownloadProgress(RunModel &model, UpdateView &view)
    : m_model(model), m_view(view)
{
}

void DownloadProgress::bodyStarted(qint64 received, double size)
{
    m_started = true;
    m_pieces = piecesOf(received);
    m_shownPieces = m_pieces;
    m_model.setPieces(m_pieces);
    m_model.setSize(size);
    const double total = m_model.sizeKilobytes();
    m_track = m_view.trackWidth();
    m_view.setFillWidth((m_pieces > 1 && total > 0) ? double(m_pieces - 1) * m_track / total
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
    m_model.setPieces(m_pieces);
    // The fill is not clamped: a body longer than its announced size runs past the track.
    const double total = m_model.sizeKilobytes();
    if (m_pieces != m_shownPieces && m_pieces > 1 && total > 0)
        m_view.setFillWidth(static_cast<float>(double(m_pieces - 1) * m_track / total));
    m_shownPieces = m_pieces;
}
