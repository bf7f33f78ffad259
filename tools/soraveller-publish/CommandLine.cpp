#include "CommandLine.h"

#include "Publisher.h"

namespace {

const char kUsage[] =
    "Usage:\n"
    "  soraveller-publish keygen --secret-key FILE --public-key FILE [-W]\n"
    "      Makes a key pair in minisign's file formats. The secret key is protected with a\n"
    "      password unless -W is given. Prints the PublicKey line for updater.ini.\n"
    "  soraveller-publish add SERVER_FOLDER ARCHIVE.zip --secret-key FILE\n"
    "      Publishes ARCHIVE.zip as the next ACTUALIZACIONn.zip with its .minisig and its\n"
    "      signed index (ACTUALIZACIONn.zip.index and .index.minisig), then advances Num.txt.\n"
    "        Published ACTUALIZACION3.zip (update 4); Num.txt now 4.\n"
    "  soraveller-publish check SERVER_FOLDER --public-key FILE\n"
    "      Checks Num.txt and every archive, signature and index it counts, one line each.\n"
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
    "  soraveller-publish index SERVER_FOLDER --secret-key FILE\n"
    "      Adds the signed index of each archive published without one. Each archive's\n"
    "      signature is verified with the key first; archives and signatures are only read,\n"
    "      and an index that verifies is kept.\n"
    "        ACTUALIZACION0.zip: index written\n"
    "        ACTUALIZACION1.zip: index kept\n"
    "        1 index(es) written, 1 kept; 0 fault(s).\n"
    "Options:\n"
    "  --password-file FILE   read the secret key's password from FILE instead of the terminal\n"
    "  --folder DIR           with check of an address: the published folder to compare with\n"
    "  --time-limit SECONDS   with check of an address: stop after this long (default 4 h)\n"
    "  --version              the version\n"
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
        {"--time-limit", &CommandLine::timeText, "a number of seconds"},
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
        if (arg == u"--version")
            line->command = CommandLine::Command::Version;
        else if (arg == u"-W")
            line->noPassword = true;
        else if (arg.startsWith(u'-'))
            return wrong(QStringLiteral("unknown option ") + arg);
        else
            *positional << arg;
    }
    return Outcome::success();
}

// Which command, with what it lacks or has too much said in words.
Outcome shape(const QString &command, CommandLine *line)
{
    using Command = CommandLine::Command;
    const struct
    {
        const char *name;
        Command command;
        int operands;
        const char *operandWords;
        bool secretKey;
        bool publicKey;
    } commands[] = {
        {"keygen", Command::Keygen, 0, "no operand", true, true},
        {"add", Command::Add, 2, "the server folder and the archive", true, false},
        {"check", Command::Check, 1, "the server folder or address", false, true},
        {"index", Command::Index, 1, "the server folder", true, false},
    };
    for (const auto &known : commands) {
        if (command != QLatin1String(known.name))
            continue;
        const QString name = QLatin1String(known.name);
        if (line->operands.size() != known.operands)
            return wrong(
                QStringLiteral("%1 takes %2").arg(name, QLatin1String(known.operandWords)));
        if (known.secretKey && line->secretKey.isEmpty())
            return wrong(QStringLiteral("%1 needs --secret-key FILE").arg(name));
        if (known.publicKey && line->publicKey.isEmpty())
            return wrong(
                QStringLiteral("%1 needs --public-key FILE (the key's .pub file)").arg(name));
        if (known.command != Command::Check && !line->publishedFolder.isEmpty())
            return wrong(QStringLiteral("--folder goes with the check of an address"));
        line->command = known.command;
        return Outcome::success();
    }
    return wrong(command.isEmpty()
                     ? QStringLiteral("no command given (keygen, add, check or index)")
                     : QStringLiteral("unknown command %1 (keygen, add, check or index)").arg(command));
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
    if (!read.ok() || line->command == Command::Version)
        return read;
    if (!line->timeText.isEmpty()) {
        bool whole = false;
        line->timeLimitSeconds = line->timeText.toLongLong(&whole);
        if (!whole || line->timeLimitSeconds < 0)
            return wrong(QStringLiteral("--time-limit needs a whole number of seconds"));
    }
    const QString command = positional.value(0);
    line->operands = positional.mid(1);
    const Outcome shaped = shape(command, line);
    if (!shaped.ok())
        return shaped;
    const bool withFolder = !line->publishedFolder.isEmpty();
    if (line->command == Command::Check && withFolder &&
        !Publisher::isAddress(line->operands.at(0)))
        return wrong(QStringLiteral("--folder goes with the check of an address"));
    return Outcome::success();
}
