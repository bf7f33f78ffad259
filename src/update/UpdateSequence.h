#pragma once

#include "update/Services.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

#include <memory>

class ArchiveFetch;
class UpdateView;

// Downloads and installs, in ascending order, every update the server publishes beyond the local
// count. Stops at the first update that cannot be downloaded or installed: later updates build on
// earlier ones, and the counter must count exactly what is installed.
class UpdateSequence
{
public:
    // okey is the window's flag: raised while an archive is received and not yet installed.
    UpdateSequence(UpdateView &view, Services &services, bool &okey);

    void run();

    static QString archiveName(double index);

private:
    std::unique_ptr<ArchiveFetch> startFetch(const QString &name);
    Outcome install(const QString &name, const QByteArray &digest);
    void waitWhileTransferBusy();
    void appendAndShow(const QString &line);

    UpdateView &m_view;
    Services &m_services;
    bool &m_okey;
};
