#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

#include <optional>

// One update as its fetch hands it to the install: the archive where it was saved, its BLAKE2b
// taken as it arrived, and its detached signature as the server sent it.
struct FetchedUpdate
{
    Outcome outcome;
    QString archiveName; // a bare file name such as "ACTUALIZACION4.zip"
    QString archivePath; // its place in the application folder
    QByteArray blake2b;  // empty: the install hashes the archive itself
    std::optional<QByteArray> signature; // none: the server gave none
};
