#pragma once

#include "util/Outcome.h"

#include <QString>

// An archive the updater would refuse, told to the operator: what is wrong in English, what to
// do about it, and then the player's own Spanish words quoted, since those are what players
// would see. A reason this table does not know yet still reads as a refusal with a way on.
namespace RefusalWords {

// The English for the pre-scan's refusal of the archive at path.
QString explain(const QString &path, const Outcome &refusal);
// What a file that is no ZIP looks like (empty, text, a tar.gz, another archiver's format), or a
// ZIP that holds no entry at all; empty for anything else.
QString notAZip(const QString &path);

} // namespace RefusalWords
