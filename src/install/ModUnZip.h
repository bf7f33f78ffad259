#pragma once

#include "formats/TrustedKeys.h"
#include "source/FetchedUpdate.h"
#include "util/Outcome.h"

#include <QString>

#include <functional>

class SpaceClaim;

// Installs one downloaded update: proves it authentic against the publisher's key, then extracts
// every entry into the application folder. Nothing of a refused archive is written.
class ModUnZip
{
public:
    // Shows the player a warning box (OK, exclamation icon) with the prompt given.
    using WarningBox = std::function<void(const QString &prompt)>;

    // claim, when given, is told the room the install needs (see SafeExtractor::extract).
    ModUnZip(QString applicationFolder, TrustedKeys keys, WarningBox warn,
             SpaceClaim *claim = nullptr);

    // The update as its fetch handed it on: the archive is checked against its signature for
    // its own name, then extracted into the application folder. A verification failure is also
    // shown to the player as "Unzip: <reason>".
    Outcome Unzip(const FetchedUpdate &update);

private:
    QString m_applicationFolder;
    TrustedKeys m_keys;
    WarningBox m_warn;
    SpaceClaim *m_claim;
};
