#pragma once

#include "net/DownloadResult.h"

#include <QtGlobal>

// Whoever follows an archive download: the progress a player sees, a fetch running ahead, the
// operator's check. ArchiveDownload::observe connects one to a download.
class DownloadObserver
{
public:
    virtual ~DownloadObserver() = default;

    // The server has accepted the request and its body is being saved. received counts the
    // bytes already there from an earlier attempt; size is the whole archive's size as the
    // response gives it, 0 when it gives none.
    virtual void bodyStarted(qint64 received, double size) = 0;
    // Bytes saved so far, resumed ones included.
    virtual void progressed(qint64 received) = 0;
    virtual void finished(const DownloadResult &result) = 0;
};
