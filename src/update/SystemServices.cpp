#include "update/SystemServices.h"

#include "util/AbruptEnd.h"
#include "util/Platform.h"

void ImmediateExit::endNow()
{
    // An install cut short leaves the folder as it was: its temporaries go, nothing else runs.
    AbruptEnd::clear();
    Platform::endProcessNow();
}

Platform::ProgramStart DetachedLauncher::startDetached(const QString &path)
{
    return Platform::startDetached(path);
}
