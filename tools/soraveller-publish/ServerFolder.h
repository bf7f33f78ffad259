#pragma once

#include "util/Outcome.h"

#include <QString>

// A published folder on the operator's disk, read the way the tool needs it before it writes
// into it or checks it.
namespace ServerFolder {

// The count its Num.txt holds, 0 while it has none: plain digits, a trailing line end or a
// leading byte-order mark allowed; anything else is a failure.
Outcome readCount(const QString &folder, qint64 *count);

} // namespace ServerFolder
