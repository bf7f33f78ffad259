/*
 * Maps the command line to one Action by exact, case-sensitive comparison and supplies the usage
 * text. Nothing is printed or ended here: the caller acts on the result.
 */
#include "update/UpdaterOptions.h"

namespace UpdaterOptions {

Action parse(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return Action::Update;
    // Checked before any word is read, so even two valid options together, such as --repair
    // --version, are refused and none has to take precedence.
    if (arguments.size() > 1)
        return Action::Refuse;
    const QString &only = arguments.first();
    if (only == u"--repair")
        return Action::Repair;
    if (only == u"--version")
        return Action::Version;
    if (only == u"--help" || only == u"-h")
        return Action::Help;
    return Action::Refuse;
}

QString usage()
{
    return QStringLiteral(
        "Usage: soraveller [--repair | --version | --help]\n"
        "  Without arguments: the updater's window, which checks the update server named in\n"
        "  updater.ini (beside the executable) and installs what the player accepts.\n"
        "  --repair    the same, after verifying every file the installed updates wrote and\n"
        "              fetching again those missing or damaged (the player's own files and\n"
        "              the count are left alone)\n"
        "  --version   prints the version and exits\n"
        "  -h, --help  this text\n"
        "Events go to soraveller.log beside the executable.\n");
}

} // namespace UpdaterOptions
