#pragma once

#include "update/Services.h"
#include "util/Outcome.h"

#include <functional>

class FinalState;
class RunLines;
class RunModel;
class SpaceClaim;
class UpdateSource;
class UpdateView;

// Runs a catch-up: the spans the final state needs, fetched by range into the counter's folder
// (those kept from a catch-up cut short are used again once they verify), checked as they
// arrive, then every file staged and placed at once and the counter set to the last update.
// Whole or nothing: until the counter moves, the folder holds what it held (or, after a kill
// while placing, files the next run places again).
class CatchUpRun
{
public:
    enum class Ending {
        Counted,
        Failed,
        WholeInstead, // nothing staged; the updates are to come whole, one by one
    };
    // Runs a job on the install's thread while the window keeps answering.
    using OnWorker = std::function<Outcome(const std::function<Outcome()> &job)>;

    CatchUpRun(UpdateView &view, RunModel &model, RunLines &lines, UpdateSource &source,
               Services &services, SpaceClaim &claim);

    Ending run(const FinalState &state, const OnWorker &onWorker);

private:
    Ending fail(bool download, double count, const QString &why);
    // Nothing staged and nothing kept: the updates come whole, one by one.
    Ending wholeInstead(const QString &why);

    UpdateView &m_view;
    RunModel &m_model;
    RunLines &m_lines;
    UpdateSource &m_source;
    Services &m_services;
    SpaceClaim &m_claim;
    double m_first = 0;
    double m_last = 0;
};
