#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// How one archive download ended.
struct DownloadResult
{
    Outcome outcome;
    QByteArray blake2b; // of the saved archive; empty unless the download succeeded
    QString fileName;   // the archive's name in the folder
    QString filePath;   // and its place there
    // Stopped to leave an install the room it needs: worth starting again once it is done.
    bool gaveWay = false;
    // The response that the body came in (or was refused with), after redirects: where from, its
    // status and its headers as sent, for whoever reports on the server. Empty until it came.
    QUrl location;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
};
