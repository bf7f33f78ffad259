/*
 * Runs a real nginx as a child process for as long as the object lives. The constructor looks for
 * a free port, and start writes the configuration into the temporary folder, launches nginx and
 * polls until the port accepts a connection. Only then is m_port set, on which isRunning() and
 * url() rest. The constructor blocks meanwhile, for up to several seconds a try, and the
 * destructor blocks while it stops nginx.
 */
#include "NginxServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    // The probe lets go of the port when it is destroyed on return, so that nginx can bind it; 0
    // means no port was had.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

} // namespace

QString NginxServer::executable()
{
    // It lives in sbin, which an ordinary user's search path may lack.
    return QStandardPaths::findExecutable(
        QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                  QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/bin")});
}

NginxServer::NginxServer(const QString &locations)
{
    // A port found free may be taken before nginx binds it: a few tries.
    for (int attempt = 0; attempt < 3 && !m_port; ++attempt) {
        const quint16 port = freePort();
        if (port != 0 && start(port, locations))
            m_port = port;
    }
}

NginxServer::~NginxServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // m_folder is removed only after this body, so nginx is stopped, by force after five seconds,
    // before its files go.
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

bool NginxServer::start(quint16 port, const QString &locations)
{
    const QString prefix = m_folder.path();
    QDir().mkpath(m_folder.filePath(QStringLiteral("tmp")));
    // With no daemon and no master, the process m_process started is nginx itself, so ending it
    // leaves no worker behind. locations goes in last, so percent signs in it are not taken for
    // place markers.
    const QString config = QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path %1/tmp/body;
  proxy_temp_path %1/tmp/proxy;
  fastcgi_temp_path %1/tmp/fastcgi;
  uwsgi_temp_path %1/tmp/uwsgi;
  scgi_temp_path %1/tmp/scgi;
  server {
    listen 127.0.0.1:%2;
%3
  }
}
)")
                               .arg(prefix)
                               .arg(port)
                               .arg(locations);
    m_folder.write(QStringLiteral("nginx.conf"), config.toUtf8());

    // A process left by an earlier try must end first, since a QProcess runs one program at a
    // time.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Ends with the test even when the test ends badly.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(executable(),
                    {QStringLiteral("-p"), prefix, QStringLiteral("-e"),
                     m_folder.filePath(QStringLiteral("error.log")), QStringLiteral("-c"),
                     m_folder.filePath(QStringLiteral("nginx.conf"))});
    if (!m_process.waitForStarted(5000))
        return false;
    // waitForStarted() tells that the process runs, not that it listens yet, so the port itself is
    // tried.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        if (answers(port))
            return true;
        QThread::msleep(20);
    }
    return false;
}

QString NginxServer::error() const
{
    if (executable().isEmpty())
        return QStringLiteral("nginx is not installed");
    return QString::fromLocal8Bit(m_folder.read(QStringLiteral("error.log")));
}

QString NginxServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}
