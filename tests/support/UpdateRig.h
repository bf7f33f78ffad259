#pragma once

#include "FakeServices.h"
#include "LoopbackHttpServer.h"
#include "SigningFixture.h"
#include "TempFolder.h"
#include "net/Transfer.h"
#include "update/Services.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>

// Everything around one update run in a test: a loopback update server, the HTTP side with limits
// short enough that a fault shows within the test, boxes answered from a script, a program end and
// a launcher that only record, an empty application folder, and a publisher whose key the
// settings trust. Whatever runs the update (UpdateRun over a FakeView, or the window) is given
// `services`. Core only; WindowRig adds the window.
struct UpdateRig
{
    // otherPrompts, when given, answers the boxes instead of the script (the real message boxes);
    // it must outlive the rig.
    explicit UpdateRig(Prompts *otherPrompts = nullptr);
    UpdateRig(const UpdateRig &) = delete;
    UpdateRig &operator=(const UpdateRig &) = delete;

    // ACTUALIZACIONi.zip
    static QString archiveName(int i);
    // The path the server answers for a file under the base: /au/<name>.
    static QByteArray serverPath(const QString &name);
    // Update i's archive: one file, data/file<i>.txt, holding "update <i>".
    static QByteArray archive(int i);

    // Serves update i and its signature, made by the publisher for the archive's own name. The
    // response carries any misbehaviour wanted; its body becomes the archive.
    void publish(int i, LoopbackHttpServer::Response response = {});
    // Updates 0 .. count-1, then Num.txt = count.
    void publishAll(int count);
    // Num.txt as the server serves it.
    void serveCount(const QByteArray &text);
    void serveCount(const LoopbackHttpServer::Response &response);

    // The installed count as the file holds it; empty when there is no file.
    QByteArray counter() const;
    void writeCounter(const QByteArray &bytes) const;

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    RecordingLog log; // what the operator's log would hold
    Transfer transfer;
    ScriptedPrompts prompts;
    RecordingProgramEnd programEnd;
    RecordingLauncher launcher;
    TempFolder folder;
    SigningFixture publisher;
    Services services;
};
