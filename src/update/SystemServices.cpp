#include "update/SystemServices.h"

#include "util/Platform.h"

void ImmediateExit::endNow()
{
    Platform::endProcessNow();
}

Outcome DetachedLauncher::startDetached(const QString &path)
{
    QString why;
    if (Platform::startDetached(path, &why))
        return Outcome::success();
    return Outcome::failure(ErrorKind::Config, why);
}
