#include "CommandLine.h"

#include "Publisher.h"

namespace {

const char kUsage[] =
    "Usage:\n"
    "  soraveller-publish keygen --secret-key FILE --public-key FILE [-W]\n"
    "      Makes a key pair in minisign's file formats. The secret key is protected with a\n"
    "      password unless -W is given. Prints the PublicKey line for updater.ini.\n"
    "  soraveller-publish add SERVER_FOLDER ARCHIVE.zip --secret-key FILE\n"
    "      Publishes ARCHIVE.zip as the next ACTUALIZACIONn.zip with its .minisig, then\n"
    "      advances Num.txt.\n"
    "        Published ACTUALIZACION3.zip (update 4); Num.txt now 4.\n"
    "  soraveller-publish check SERVER_FOLDER --public-key FILE\n"
    "      Checks Num.txt and every archive and signature it counts, one line each.\n"
    "        ACTUALIZACION0.zip: ok\n"
    "        ACTUALIZACION1.zip: FAULT: signed for 5120 bytes, the file has 5121\n"
    "        Num.txt: 2; 1 fault(s).\n"
    "  soraveller-publish check https://HOST/PATH/au/ --public-key FILE [--folder DIR]\n"
    "      The same for what a web server or CDN serves there, fetched as the updater fetches\n"
    "      it. Lines starting with \"warning:\" name what costs players without stopping them\n"
    "      (no resume, no Content-Length, a Num.txt that caches may keep over 5 minutes); they\n"
    "      leave the exit status alone. With --folder, also whether the server serves DIR's\n"
    "      own Num.txt, archives and signatures.\n"
    "        ACTUALIZACION0.zip: ok\n"
    "        ACTUALIZACION1.zip: ok\n"
    "        warning: ACTUALIZACION1.zip: no range support (a request for its last KiB with\n"
    "          If-Range was answered 200): players cannot resume an interrupted download\n"
    "        Num.txt: 2 at https://HOST/PATH/au/; 0 fault(s), 1 warning(s).\n"
    "Options:\n"
    "  --password-file FILE   read the secret key's password from FILE instead of the terminal\n"
    "  --folder DIR           with check of an address: the published folder to compare with\n"
    "  -h, --help             this text\n"
    "On a terminal, add and check show their progress on one line. The exit status is 0 when\n"
    "all went well, 1 on a failure or a fault, 2 for wrong arguments.\n";

Outcome wrong(const QString &why)
{
    return Outcome::failure(ErrorKind::Config, why);
}

// Options and operands apart; every option that takes a value gets one.
Outcome readWords(const QStringList &arguments, CommandLine *line, QStringList *positional)
{
    const struct
    {
        const char *name;
        QString CommandLine::*target;
        const char *needs;
    } valued[] = {
        {"--secret-key", &CommandLine::secretKey, "a file"},
        {"--public-key", &CommandLine::publicKey, "a file"},
        {"--password-file", &CommandLine::passwordFile, "a file"},
        {"--folder", &CommandLine::publishedFolder, "a folder"},
    };
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        bool known = false;
        for (const auto &option : valued) {
            if (arg != QLatin1String(option.name))
                continue;
            if (i + 1 >= arguments.size())
                return wrong(QStringLiteral("%1 needs %2")
                                 .arg(QLatin1String(option.name), QLatin1String(option.needs)));
            line->*option.target = arguments.at(++i);
            known = true;
        }
        if (known)
            continue;
        if (arg == u"-W")
            line->noPassword = true;
        else if (arg.startsWith(u'-'))
            return wrong(QStringLiteral("unknown option ") + arg);
        else
            *positional << arg;
    }
    return Outcome::success();
}

} // namespace

const char *CommandLine::usage()
{
    return kUsage;
}

Outcome CommandLine::parse(const QStringList &arguments, CommandLine *line)
{
    if (arguments.isEmpty() || arguments.contains(QStringLiteral("-h")) ||
        arguments.contains(QStringLiteral("--help"))) {
        line->command = Command::Help;
        return arguments.isEmpty() ? wrong(QStringLiteral("no command given")) : Outcome::success();
    }
    QStringList positional;
    const Outcome read = readWords(arguments, line, &positional);
    if (!read.ok())
        return read;
    const QString command = positional.value(0);
    line->operands = positional.mid(1);
    const qsizetype operands = line->operands.size();
    const bool withFolder = !line->publishedFolder.isEmpty();
    if (command == u"keygen" && operands == 0 && !line->secretKey.isEmpty() &&
        !line->publicKey.isEmpty() && !withFolder)
        line->command = Command::Keygen;
    else if (command == u"add" && operands == 2 && !line->secretKey.isEmpty() && !withFolder)
        line->command = Command::Add;
    else if (command == u"check" && operands == 1 && !line->publicKey.isEmpty())
        line->command = Command::Check;
    else
        return wrong(QStringLiteral("wrong command or arguments"));
    if (line->command == Command::Check && withFolder &&
        !Publisher::isAddress(line->operands.at(0)))
        return wrong(QStringLiteral("--folder goes with the check of an address"));
    return Outcome::success();
}
