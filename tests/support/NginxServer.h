#pragma once

#include "TempFolder.h"

#include <QProcess>
#include <QString>

// nginx on 127.0.0.1 at a free port, as one process, with its configuration, logs and temporary
// files in a folder of its own; it stops with the object (or with the test process). The test
// writes the inside of the server block: its locations, with folders by their full paths.
class NginxServer
{
public:
    // Where nginx is installed; empty when it is not.
    static QString executable();

    explicit NginxServer(const QString &locations);
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    bool isRunning() const { return m_port != 0; }
    // What went wrong when it did not start: its own error log.
    QString error() const;
    // http://127.0.0.1:<port><path>
    QString url(const QString &path) const;

private:
    bool start(quint16 port, const QString &locations);

    TempFolder m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};
