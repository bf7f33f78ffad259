#pragma once

#include "update/FinalState.h"

#include <QList>
#include <QString>

#include <optional>

// The published updates held against each other as a player's catch-up folds them, with the
// catch-up's own rule: a name that is a file in one update and a folder in another, whatever its
// case and normal form, stops every player at the later update for good, since installing it one
// by one cannot place it either and no update after it can mend that.
namespace HistoryFold {

// What a published archive writes: the entries its index beside it names, when that index reads
// and is of an archive of this size; else its ZIP directory's. Nothing when neither can be read
// (check and the pre-scan say why of that archive).
std::optional<ArchiveIndex> namesOf(const QString &archivePath);

// Whether update folds after history (what stands after updates that fold cleanly, in order):
// the clash when it does not, else history becomes what stands after update too. A player stops
// at an update that clashes, so it never joins.
std::optional<FinalState::Clash> next(QList<FinalState::Update> *history,
                                      const FinalState::Update &update);

// What stands after the updates given, in order, as next() leaves it: one fold when they fold
// cleanly (the usual case, at the cost of one pass), else update by update, those a player
// would stop at left out.
QList<FinalState::Update> after(const QList<FinalState::Update> &updates);

// A clash for the operator: both entries and both updates, what to do, and the player's words.
QString explain(const FinalState::Clash &clash);

} // namespace HistoryFold
