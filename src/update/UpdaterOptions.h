#pragma once

#include <QString>
#include <QStringList>

// The updater's command line. It knows three options; anything else is refused with the usage
// rather than ignored, since an updater that started anyway would go on to a real check.
namespace UpdaterOptions {

enum class Action {
    Update,  // no argument: the window and the check
    Repair,  // --repair: the window, the game's files verified and repaired, then the check
    Version, // --version: print it and exit
    Help,    // --help or -h: the usage on standard output
    Refuse,  // anything else: the usage on standard error, exit status 2
};

// arguments: the words after the program's name.
Action parse(const QStringList &arguments);
QString usage();

} // namespace UpdaterOptions
