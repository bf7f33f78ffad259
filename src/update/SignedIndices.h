#pragma once

#include "update/FinalState.h"

#include <QList>
#include <QString>

#include <optional>

class UpdateSource;

// The signed indices of a run of updates, fetched from the source, each verified for its own
// archive's name and parsed: what a catch-up folds and what a repair verifies the folder by.
namespace SignedIndices {

// Why the indices could not all be had: the first update whose index is missing, does not
// verify or cannot be read.
struct Missing
{
    double index = 0;
    QString name;    // the index's file name on the server
    QString why;     // the fetch's reason, or the parser's
    bool read = false; // it was fetched and verified, but could not be read
    QList<FinalState::Update> before; // the updates before it, whose indices came
};

// Updates first to last, in order; nothing, and what stopped it in missing, when one lacks.
// Once the first has come, up to six indices are on their way at once (one connection each),
// every one verified and read as it arrives while the others travel; what is handed over, and
// what is reported missing, is what asking for them one by one would give, and nothing past the
// first that lacks is asked for once it is known to lack. With the game folder root given, the
// copies held there from earlier runs (HeldIndices) cost only their signatures, and every index
// fetched is held for the next run.
std::optional<QList<FinalState::Update>> fetch(UpdateSource &source, double first, double last,
                                               Missing *missing, const QString &root = QString());

} // namespace SignedIndices
