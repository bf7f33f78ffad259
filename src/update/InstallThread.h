#pragma once

#include "util/Outcome.h"

#include <functional>

class QEventLoop;
class SpaceClaim;

// An install and its flush run on a thread of their own, so that the next archive keeps
// arriving and the window keeps answering meanwhile.
namespace InstallThread {

// Runs job there and waits for it while this thread answers. onRoomClaimed, when given, is
// called here once claim says the install has its room; shown, when given, is set to the loop
// that answers meanwhile, for a box the job asks this thread to show.
Outcome run(const std::function<Outcome()> &job, SpaceClaim *claim = nullptr,
            const std::function<void()> &onRoomClaimed = {}, QEventLoop **shown = nullptr);

} // namespace InstallThread
