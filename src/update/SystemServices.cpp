#include "update/SystemServices.h"

#include "util/Platform.h"

void ImmediateExit::endNow()
{
    Platform::endProcessNow();
}

bool DetachedLauncher::startDetached(const QString &path)
{
    return Platform::startDetached(path);
}
