#pragma once

#include "update/Services.h"
#include "update/SpanPass.h"
#include "util/Outcome.h"

class RunLines;
class RunModel;
class SpaceClaim;
class UpdateSource;
class UpdateView;

// A player's "verify files": every file the counted updates installed (each path's last writer,
// from the signed indices) is hashed and held against its index; only the files missing or
// different are fetched, by range, then staged and placed at once. Files no update wrote (saves,
// settings, screenshots) are never read or touched, and the counter stays as it is.
class RepairRun
{
public:
    using OnWorker = SpanPass::OnWorker;

    RepairRun(UpdateView &view, RunModel &model, UpdateSource &source, Services &services,
              SpaceClaim &claim);

    // True when the folder holds what the counted updates installed, afterwards.
    bool run(const OnWorker &onWorker);

private:
    void say(const QString &line);
    bool fail(const QString &why);

    UpdateView &m_view;
    RunModel &m_model;
    UpdateSource &m_source;
    Services &m_services;
    SpaceClaim &m_claim;
};
