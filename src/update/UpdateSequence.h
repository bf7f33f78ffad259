#pragma once

#include "util/Outcome.h"

#include <QString>

class UpdateRun;

// Downloads and installs, in ascending order, every update the server publishes beyond the local
// count. Stops at the first update that cannot be downloaded or installed: later updates build on
// earlier ones, and the counter must count exactly what is installed.
class UpdateSequence
{
public:
    explicit UpdateSequence(UpdateRun &run);

    void run();

    static QString archiveName(double index);

private:
    Outcome download(const QString &name, QByteArray &digest);
    Outcome install(const QString &name, const QByteArray &digest);
    void waitWhileTransferBusy();
    void appendAndShow(const QString &line);

    UpdateRun &m_run;
};
