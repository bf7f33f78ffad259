/*
 * Sets up an update server, a publisher and the services an update run needs, wired to one
 * another. Archives, their signatures and the count become routes on the loopback server, under
 * the base that the constructor puts into the settings along with the publisher's key. The
 * installed count is a file in the temporary folder, which the services get as their application
 * folder.
 */
#include "UpdateRig.h"

#include "ZipFixture.h"
#include "source/ServerLayout.h"

#include <chrono>

namespace {

const QString kCounterFile = QStringLiteral("INIT/Actualizaciones.dat");

// Loopback answers in milliseconds; these only bound how long a broken case takes to fail.
TransferLimits shortLimits()
{
    TransferLimits limits{std::chrono::milliseconds(3000), std::chrono::milliseconds(2000)};
    limits.giveWayTimeout = std::chrono::milliseconds(700);
    return limits;
}

} // namespace

// transfer and services are made from members declared before them, so the order of the members in
// the struct matters.
UpdateRig::UpdateRig(Prompts *otherPrompts)
    : transfer(network, shortLimits(), log),
      services{otherPrompts ? *otherPrompts : static_cast<Prompts &>(prompts),
               programEnd,
               launcher,
               transfer,
               folder.path(),
               {},
               log}
{
    services.settings.bases = {server.base()};
    services.settings.publicKey = QString::fromLatin1(publisher.publicKeyLine());
}

QString UpdateRig::archiveName(int i)
{
    return ServerLayout::archiveName(i);
}

QByteArray UpdateRig::serverPath(const QString &name)
{
    // The prefix must stay the same as in LoopbackHttpServer::base(), or requests built on that
    // base miss these routes.
    return "/au/" + name.toLatin1();
}

QByteArray UpdateRig::archive(int i)
{
    return ZipFixture::build({ZipFixture::file("data/file" + QByteArray::number(i) + ".txt",
                                               "update " + QByteArray::number(i))});
}

void UpdateRig::publish(int i, LoopbackHttpServer::Response response)
{
    const QString name = archiveName(i);
    // The signature is made from the whole archive, so it fits whatever faults the response
    // carries; those apply to the archive's route alone.
    response.body = archive(i);
    server.serve(serverPath(name), response);
    server.serve(serverPath(ServerLayout::signatureName(name)),
                 publisher.sign(response.body, SigningFixture::trustedCommentFor(name.toLatin1())));
}

void UpdateRig::publishAll(int count)
{
    for (int i = 0; i < count; ++i)
        publish(i);
    serveCount(QByteArray::number(count));
}

void UpdateRig::serveCount(const QByteArray &text)
{
    // This overload changes only the route's body: a status or fault set earlier through the other
    // one, which replaces the whole route, stays in force.
    server.serve(serverPath(ServerLayout::countName()), text);
}

QByteArray UpdateRig::counter() const
{
    return folder.read(kCounterFile);
}

void UpdateRig::writeCounter(const QByteArray &bytes) const
{
    folder.write(kCounterFile, bytes);
}

void UpdateRig::serveCount(const LoopbackHttpServer::Response &response)
{
    server.serve(serverPath(ServerLayout::countName()), response);
}
