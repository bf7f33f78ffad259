#include "update/SystemServices.h"

#include "util/AbruptEnd.h"
#include "util/Platform.h"

void ImmediateExit::endNow()
{
    // An install cut short leaves the folder as it was: its temporaries go, nothing else runs.
    AbruptEnd::clear();
    Platform::endProcessNow();
}

Outcome DetachedLauncher::startDetached(const QString &path)
{
    QString why;
    if (Platform::startDetached(path, &why))
        return Outcome::success();
    return Outcome::failure(ErrorKind::Config, why);
}
