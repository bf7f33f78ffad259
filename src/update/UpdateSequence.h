#pragma once

#include "transfer/FetchedUpdate.h"
#include "update/Services.h"
#include "util/Outcome.h"
#include "util/SpaceClaim.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ArchiveFetch;
class UpdateView;

// Downloads and installs, in ascending order, every update the server publishes beyond the local
// count. Stops at the first update that cannot be downloaded or installed: later updates build on
// earlier ones, and the counter must count exactly what is installed.
class UpdateSequence
{
public:
    // okey is the window's flag: raised while an archive is received and not yet installed.
    UpdateSequence(UpdateView &view, Services &services, bool &okey);

    void run();

private:
    // The step an update failed in: its words for the operator's log and the player's pane.
    enum class Step { Download, Install };

    std::unique_ptr<ArchiveFetch> startFetch(double index);
    Outcome install(const FetchedUpdate &update, const std::function<void()> &onRoomClaimed);
    void makeRoomFor(double index);
    void logFreed();
    void stop(Step step, double index, const Outcome &outcome);
    void waitWhileTransferBusy();
    void appendAndShow(const QString &line);

    UpdateView &m_view;
    Services &m_services;
    bool &m_okey;
    // The room the running install needs, which the download ahead leaves free.
    SpaceClaim m_claim;
    QStringList m_freed; // files of later updates removed to make room, not yet logged
};
