#pragma once

#include "update/Services.h"
#include "update/SpanPass.h"
#include "util/Outcome.h"

class FinalState;
class RunLines;
class RunModel;
class SpaceClaim;
class UpdateSource;
class UpdateView;

// A catch-up: the spans the final state of several updates needs, in one span pass, with each
// update's usual lines for the player. The sequence counts what it placed, then tells it.
class CatchUpRun
{
public:
    enum class Ending {
        Placed,
        Failed,
        WholeInstead, // nothing staged; the updates are to come whole, one by one
    };
    using OnWorker = SpanPass::OnWorker;

    CatchUpRun(UpdateView &view, RunModel &model, RunLines &lines, UpdateSource &source,
               Services &services, SpaceClaim &claim);

    Ending run(const FinalState &state, const OnWorker &onWorker);
    // The counter's rewrite after Placed: the updates are installed, or the catch-up failed.
    bool counted(const Outcome &counted, double count, qsizetype files);

private:
    Ending fail(bool download, double count, const QString &why);

    UpdateView &m_view;
    RunModel &m_model;
    RunLines &m_lines;
    UpdateSource &m_source;
    Services &m_services;
    SpaceClaim &m_claim;
    double m_first = 0;
    double m_last = 0;
};
