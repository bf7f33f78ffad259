#pragma once

#include "update/RunModel.h"
#include "update/Services.h"

class UpdateSource;
class UpdateView;

// The update run: the check of the server's count, the update sequence on the player's consent,
// and the offer to start the client. Works on the window through the view.
class UpdateRun
{
public:
    UpdateRun(UpdateView &view, Services &services);

    // The first activation: what a killed install left is removed, and the counter file read
    // into Archivox.
    void readCounter();
    void CheckUpdates();
    // The player asked for the game's files to be verified and repaired: done once, before
    // the next check.
    void repairBeforeCheck() { m_repairFirst = true; }

    // The run's numbers, which the window renders.
    RunModel &model() { return m_model; }

    bool isRunning() const { return m_running; }
    // Raised while the archive of the current update has been received and not yet installed.
    bool okey() const { return m_okey; }

    static QString clientPath(const QString &applicationFolder);

private:
    void fetchRemoteCount(UpdateSource &source, RunModel &model);
    // After the player's Yes: the client started and the program ended, or the player told why
    // not, the window left open.
    void startClient();

    UpdateView &m_view;
    Services &m_services;
    RunModel m_model;
    bool m_repairFirst = false;
    bool m_running = false;
    bool m_okey = false;
};
