#pragma once

#include "source/FetchedUpdate.h"
#include "update/RunLines.h"
#include "update/Services.h"
#include "update/UpdatePlan.h"
#include "util/Outcome.h"
#include "util/SpaceClaim.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class FetchAhead;
class RunModel;
class UpdateSource;
class UpdateView;

// Runs a plan: each item fetched, verified, staged, placed and counted, in the plan's order, the
// next item's bytes on their way while one installs. Stops at the first item that cannot be
// fetched or installed: later updates build on earlier ones, and the counter must count exactly
// what is installed.
class UpdateSequence
{
public:
    // okey is the window's flag: raised while an archive is received and not yet installed.
    UpdateSequence(UpdateView &view, RunModel &model, UpdateSource &source, Services &services,
                   bool &okey);

    void run(const UpdatePlan &plan);

private:
    // The step an item failed in: its words for the operator's log and the player's pane.
    enum class Step { Download, Install };

    // False once an item has failed: the run ends there.
    bool runItems(const UpdatePlan &plan, FetchAhead &ahead);
    bool runWhole(const PlanItem &item, const std::optional<PlanItem> &following,
                  FetchAhead &ahead);
    Outcome install(const FetchedUpdate &update, const PlanItem &item,
                    const std::function<void()> &onRoomClaimed);
    Outcome count(const PlanItem &item) const;
    // What the updates of a counted item downloaded has served its turn: installed, the archive
    // the install read (empty for a catch-up, which fetched no archive).
    void removeArchivesOf(const PlanItem &item, const QString &installed) const;
    void makeRoomFor(double index);
    // After an item is counted: settings an update brought are followed from the next one on.
    void followSettings(FetchAhead &ahead);
    void logFreed();
    void stop(Step step, const PlanItem &item, const QString &archiveName, const Outcome &outcome);

    UpdateView &m_view;
    RunModel &m_model;
    UpdateSource &m_source;
    Services &m_services;
    bool &m_okey;
    RunLines m_lines;
    // The room the running install needs, which the download ahead leaves free.
    SpaceClaim m_claim;
    QStringList m_freed; // files of later updates removed to make room, not yet logged
    std::optional<QByteArray> m_settingsFile; // updater.ini as the run last followed it
};
