#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Installs one downloaded update: proves it authentic against the publisher's key, then extracts
// every entry into the application folder. Nothing of a refused archive is written.
class ModUnZip
{
public:
    // Shows the player a warning box (OK, exclamation icon) with the prompt given.
    using WarningBox = std::function<void(const QString &prompt)>;

    ModUnZip(QString applicationFolder, QString publicKey, WarningBox warn);

    // archiveName is a bare file name such as "ACTUALIZACION4.zip"; the archive and its detached
    // signature (archiveName + ".minisig") are read from the application folder. A verification
    // failure is also shown to the player as "Unzip: <reason>". knownBlake2b, when given, is the
    // BLAKE2b-512 of the archive's bytes computed while they were downloaded.
    Outcome Unzip(const QString &archiveName, const QByteArray &knownBlake2b = {});

private:
    QString m_applicationFolder;
    QString m_publicKey;
    WarningBox m_warn;
};
