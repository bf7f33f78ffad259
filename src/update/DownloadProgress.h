#pragma once

#include "net/DownloadObserver.h"

#include <QElapsedTimer>
#include <QString>

class RunModel;
class UpdateView;

// What the player sees of one archive download: Vamos counts the pieces written, TamanoTotal the
// archive's size in kilobytes, and the fill follows the pieces one piece behind (while a piece is
// written the caption still counts the pieces before it). It repaints no faster than a display
// refreshes, and always shows the last figures.
class DownloadProgress : public DownloadObserver
{
public:
    DownloadProgress(RunModel &model, UpdateView &view);

    void bodyStarted(qint64 received, double size) override;
    void progressed(qint64 received) override;
    // The download has ended: whatever the refresh limit held back is shown now.
    void finished(const DownloadResult &result) override;

private:
    void show();

    RunModel &m_model;
    UpdateView &m_view;
    QElapsedTimer m_sinceShown;
    qint64 m_pieces = 0;
    qint64 m_shownPieces = 0;
    double m_track = 0;
    bool m_started = false;
};
