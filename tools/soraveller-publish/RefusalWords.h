#pragma once

#include "util/Outcome.h"

#include <QString>

// An archive the updater would refuse, told to the operator: what is wrong in English, what to
// do about it, and then the player's own Spanish words quoted, since those are what players
// would see. The English is chosen by the refusal's reason, never read out of the Spanish.
namespace RefusalWords {

// What is wrong and what to do, for a reason; %1 stands for the entry where the reason names
// one. Empty for a reason without its words (None).
QString english(Reason reason);
// The English for the pre-scan's refusal of the archive at path.
QString explain(const QString &path, const Outcome &refusal);
// What a file that is no ZIP looks like (empty, text, a tar.gz, another archiver's format), or a
// ZIP that holds no entry at all; empty for anything else.
QString notAZip(const QString &path);

} // namespace RefusalWords
