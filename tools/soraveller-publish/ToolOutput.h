#pragma once

#include <QString>

#include <functional>

// How the operator's tool speaks while it works: whole lines for the operator, and the progress
// of long work for the one line a terminal redraws.
namespace ToolOutput {

using Lines = std::function<void(const QString &line)>;
// Long work as it goes: what it is, bytes done, bytes in all (0 when not known; negative for a
// step with nothing to measure, shown at once).
using Progress = std::function<void(const QString &what, qint64 done, qint64 total)>;

} // namespace ToolOutput
