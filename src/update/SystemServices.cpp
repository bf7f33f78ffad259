#include "update/SystemServices.h"

#include <QFileInfo>
#include <QProcess>

#include <cstdlib>

void ImmediateExit::endNow()
{
    // No destructors, no flushing, no event handlers: the process is simply gone.
    std::_Exit(0);
}

bool DetachedLauncher::startDetached(const QString &path)
{
    QProcess process;
    process.setProgram(path);
    process.setWorkingDirectory(QFileInfo(path).absolutePath());
    return process.startDetached();
}
