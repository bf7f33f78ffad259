/*
 * Turns the argument words into a filled CommandLine, or into a failure that says what is wrong,
 * and builds the help text. parse() answers requests for help first; then readWords() sorts
 * options from plain words, shape() holds them against the command's row of rules, and parse()
 * ends with the checks that need a number or an address. Each step leans on the one before:
 * operands are read by position only once shape() has counted them. Paths and keys are passed on
 * as text, unopened.
 */
#include "CommandLine.h"

#include "Publisher.h"

namespace {

// Each command's own part of the usage, so that "add --help" answers about add alone.
const struct
{
    // usage() picks a row by this value; when the whole text is asked for, the rows come out in
    // table order.
    CommandLine::Command command;
    const char *text;
} kCommandUsage[] = {
    {CommandLine::Command::Keygen,
     "  soraveller-publish keygen --secret-key FILE --public-key FILE [-W]\n"
     "      Makes a key pair in minisign's file formats. The secret key is protected with a\n"
     "      password unless -W is given. Prints the PublicKey line for updater.ini.\n"},
    {CommandLine::Command::Add,
     "  soraveller-publish add SERVER_FOLDER ARCHIVE.zip --secret-key FILE [--new-key]\n"
     "                         [--same-as ACTUALIZACIONn.zip] [--yes] [--remove PATH...]\n"
     "      Publishes ARCHIVE.zip as the next ACTUALIZACIONn.zip with its .minisig and its\n"
     "      signed index (ACTUALIZACIONn.zip.index and .index.minisig), then advances\n"
     "      Num.txt. Everything that needs no key is checked before the password.\n"
     "        Published ACTUALIZACION3.zip (update 4); Num.txt now 4.\n"
     "      --new-key: the key is not the one the folder's signatures use, on purpose (see\n"
     "      \"Changing the key\" in docs/operators.md); a published updater.ini must list it.\n"
     "      --same-as: the archive repeats that published one byte for byte, on purpose.\n"
     "      --yes: publish despite a warning add stops at (everything under one new top\n"
     "      folder; a new key no published updater.ini lists).\n"
     "      --remove: the update removes that file of the game folder (\"/\" between folders);\n"
     "      its index records the path with every content published updates wrote there.\n"},
    {CommandLine::Command::Resign,
     "  soraveller-publish resign SERVER_FOLDER N --secret-key FILE --signed-with FILE\n"
     "                            [--new-key]\n"
     "      Replaces the signature of the published ACTUALIZACION<N>.zip with one by the\n"
     "      secret key, once its present signature, checked with the public key it was made\n"
     "      with (--signed-with, a .pub file), still covers the archive. Its index, when it\n"
     "      has one, is signed again too. The archive is never touched; the count stays.\n"
     "        Re-signed ACTUALIZACION3.zip (update 4) with key id 3F1C...; the archive is\n"
     "        unchanged.\n"},
    {CommandLine::Command::Check,
     "  soraveller-publish check SERVER_FOLDER --public-key FILE [--public-key FILE...]\n"
     "      Checks Num.txt and every archive, signature and index it counts, one line each.\n"
     "      Several --public-key: a signature by any of them verifies, as for players whose\n"
     "      updater.ini lists those keys (after a key change, the old and the new).\n"
     "        ACTUALIZACION0.zip: ok\n"
     "        ACTUALIZACION1.zip: FAULT: signed for 5120 bytes, the file has 5121\n"
     "        Num.txt: 2; 1 fault(s).\n"
     "  soraveller-publish check https://HOST/PATH/au/ [ADDRESS...] --public-key FILE\n"
     "                           [--folder DIR] [--time-limit SECONDS]\n"
     "      The same for what a web server or CDN serves there, fetched as the updater fetches\n"
     "      it. Lines starting with \"warning:\" name what costs players without stopping them\n"
     "      (no resume, no Content-Length, a Num.txt that caches may keep over 5 minutes); they\n"
     "      leave the exit status alone. With --folder, also whether the server serves DIR's\n"
     "      own Num.txt, archives and signatures. With several addresses, each is checked and\n"
     "      then what they serve is compared: every one must serve the same files.\n"
     "        ACTUALIZACION0.zip: ok\n"
     "        ACTUALIZACION1.zip: ok\n"
     "        warning: ACTUALIZACION1.zip: no range support (a request for its last KiB with\n"
     "          If-Range was answered 200): players cannot resume an interrupted download\n"
     "        Num.txt: 2 at https://HOST/PATH/au/; 0 fault(s), 1 warning(s).\n"},
    {CommandLine::Command::Index,
     "  soraveller-publish index SERVER_FOLDER --secret-key FILE [--public-key FILE...]\n"
     "      Adds the signed index of each archive published without one. Each archive's\n"
     "      signature is verified with the key first (or with a --public-key: the folder's\n"
     "      old key after a change); archives and signatures are only read, and an index\n"
     "      that verifies is kept, or signed again with the key when another key signed it.\n"
     "      The folder is read before the password.\n"
     "        ACTUALIZACION0.zip: index written\n"
     "        ACTUALIZACION1.zip: index kept\n"
     "        1 index(es) written, 1 kept; 0 fault(s).\n"},
};

// Follows the command parts in whatever usage() builds, one command's or all, so that it is
// written once.
const char kOptions[] =
    "Options:\n"
    "  --password-file FILE   read the secret key's password from FILE instead of the terminal\n"
    "  --folder DIR           with check of an address: the published folder to compare with\n"
    "  --time-limit SECONDS   with check of an address: stop after this long (default 4 h)\n"
    "  --version              the version\n"
    "  -h, --help             this text (after a command: that command's part)\n"
    "On a terminal, add, index and check show their progress on one line. The exit status is\n"
    "0 when all went well, 1 on a failure or a fault, 2 for wrong arguments.\n";

// Every refusal in parsing is made here, which gives all of them the same error kind, Config.
Outcome wrong(const QString &why)
{
    return Outcome::failure(ErrorKind::Config, why);
}

// Options and operands apart; every option that takes a value gets one.
Outcome readWords(const QStringList &arguments, CommandLine *line, QStringList *positional)
{
    // A row ties an option's word to the field its value lands in, so the loop below has no branch
    // per option. A new option with a value needs a row here, and a rule in shape() if it belongs
    // to certain commands only.
    const struct
    {
        const char *name;
        QString CommandLine::*target;
        // Ends the sentence "--folder needs ..." when the option is the last word.
        const char *needs;
    } valued[] = {
        {"--secret-key", &CommandLine::secretKey, "a file"},
        {"--public-key", &CommandLine::publicKey, "a file"},
        {"--password-file", &CommandLine::passwordFile, "a file"},
        {"--folder", &CommandLine::publishedFolder, "a folder"},
        {"--time-limit", &CommandLine::timeText, "a number of seconds"},
        {"--signed-with", &CommandLine::signedWith,
         "the public key file the signature was made with"},
        {"--same-as", &CommandLine::sameAs, "the published archive's name"},
        {"--remove", &CommandLine::remove, "a path in the game folder"},
    };
    // Counted by hand because an option with a value uses up two words.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        bool known = false;
        for (const auto &option : valued) {
            if (arg != QLatin1String(option.name))
                continue;
            // Checked before the index moves on, so that at(++i) below cannot run past the end of
            // the list.
            if (i + 1 >= arguments.size())
                return wrong(QStringLiteral("%1 needs %2")
                                 .arg(QLatin1String(option.name), QLatin1String(option.needs)));
            // The next word is the value whatever it looks like, a leading dash included. In "add
            // S A.zip --secret-key k", i goes from 3 to 4 here and the outer loop resumes at 5.
            // arg still refers to word 3, so the rest of the table is compared with the option and
            // not with its value.
            line->*option.target = arguments.at(++i);
            // A repeated --public-key is a list of keys, never the last one alone.
            if (option.target == &CommandLine::publicKey) {
                // The assignment above has just overwritten publicKey with the newest key. With
                // "--public-key a --public-key b", b joins the list as second and publicKey is set
                // back to a.
                line->publicKeys << line->publicKey;
                line->publicKey = line->publicKeys.first();
            }
            // The field itself keeps only the last path; the list is what holds them all, in the
            // order given.
            if (option.target == &CommandLine::remove)
                line->removePaths << line->remove;
            known = true;
        }
        // Without this, an option already dealt with would fall through to the tests below and be
        // refused as unknown.
        if (known)
            continue;
        // The loop goes on after --version, so an unknown option later in the line still fails.
        // The dash test has to stay behind the exact matches, or it would refuse -W and the others
        // too; what passes it is an operand or the command's name.
        if (arg == u"--version")
            line->command = CommandLine::Command::Version;
        else if (arg == u"-W")
            line->noPassword = true;
        else if (arg == u"--new-key")
            line->newKey = true;
        else if (arg == u"--yes")
            line->yes = true;
        else if (arg.startsWith(u'-'))
            return wrong(QStringLiteral("unknown option %1").arg(arg));
        else
            *positional << arg;
    }
    return Outcome::success();
}

// Which command, with what it lacks or has too much said in words.
Outcome shape(const QString &command, CommandLine *line)
{
    using Command = CommandLine::Command;
    // One row per command: how many operands it takes, how a refusal describes them, and which key
    // options it cannot do without. False in the last two columns means not required, which is not
    // the same as refused: index may be given --public-key.
    const struct
    {
        const char *name;
        Command command;
        int operands; // negative: at least as many as its size
        const char *operandWords;
        bool secretKey;
        bool publicKey;
    } commands[] = {
        {"keygen", Command::Keygen, 0, "no operand", true, true},
        {"add", Command::Add, 2, "the server folder, then the archive", true, false},
        {"resign", Command::Resign, 2,
         "the server folder, then the archive's number N (of "
         "ACTUALIZACION<N>.zip)",
         true, false},
        {"check", Command::Check, -1, "the server folder, or one or more addresses", false, true},
        {"index", Command::Index, 1, "the server folder", true, false},
    };
    // The first failing rule is the one reported. Requirements come before the refusals of options
    // that belong to another command.
    for (const auto &known : commands) {
        if (command != QLatin1String(known.name))
            continue;
        const QString name = QLatin1String(known.name);
        const qsizetype given = line->operands.size();
        // A count of 0 or more must match exactly: add with 3 operands fails as 3 != 2. A negative
        // one is a minimum: check has -1, so 0 operands fail as 0 < 1, while 1 or more pass.
        if (known.operands >= 0 ? given != known.operands : given < -known.operands)
            return wrong(QStringLiteral("%1 takes %2; it was given %3")
                             .arg(name, QLatin1String(known.operandWords),
                                  given == 0 ? QStringLiteral("none")
                                             : QStringLiteral("\"%1\"").arg(
                                                   line->operands.join(QStringLiteral("\" \"")))));
        if (known.secretKey && line->secretKey.isEmpty())
            return wrong(QStringLiteral("%1 needs --secret-key FILE").arg(name));
        if (known.publicKey && line->publicKey.isEmpty())
            return wrong(
                QStringLiteral("%1 needs --public-key FILE (the key's .pub file)").arg(name));
        // The other commands would use just the first key, so a second one is refused instead of
        // being dropped unnoticed.
        if (line->publicKeys.size() > 1 && known.command != Command::Check &&
            known.command != Command::Index)
            return wrong(QStringLiteral("%1 takes one --public-key; several go with check or "
                                        "index")
                             .arg(name));
        // Only half of the rule: whether check was given an address or a folder is settled in
        // parse(), after this returns.
        if (known.command != Command::Check && !line->publishedFolder.isEmpty())
            return wrong(QStringLiteral("--folder goes with the check of an address"));
        // Tested here because the table has no column for it: resign is the one command that
        // requires it.
        if (known.command == Command::Resign && line->signedWith.isEmpty())
            return wrong(QStringLiteral("resign needs --signed-with FILE (the .pub file of the "
                                        "key the present signature was made with)"));
        if (known.command != Command::Resign && !line->signedWith.isEmpty())
            return wrong(QStringLiteral("--signed-with goes with resign"));
        if (known.command != Command::Add && line->yes)
            return wrong(QStringLiteral("--yes goes with add"));
        if (known.command != Command::Add && !line->sameAs.isEmpty())
            return wrong(QStringLiteral("--same-as goes with add"));
        if (known.command != Command::Add && !line->removePaths.isEmpty())
            return wrong(QStringLiteral("--remove goes with add"));
        if (line->newKey && known.command != Command::Add && known.command != Command::Resign)
            return wrong(QStringLiteral("--new-key goes with add or resign"));
        // Set only once every rule has passed; after a failure the command keeps the value it had
        // before.
        line->command = known.command;
        return Outcome::success();
    }
    // Reached when no row matched. The name is empty when the line held options alone, which gets
    // its own wording.
    return wrong(command.isEmpty()
                     ? QStringLiteral("no command given (keygen, add, resign, check or index)")
                     : QStringLiteral("unknown command %1 (keygen, add, resign, check or index)")
                           .arg(command));
}

} // namespace

// With Help every part is included. Otherwise it is the one matching part between the heading and
// the options; Version has no part, so it would give those two alone.
QByteArray CommandLine::usage(Command command)
{
    QByteArray text = "Usage:\n";
    for (const auto &part : kCommandUsage) {
        if (command == Command::Help || command == part.command)
            text += part.text;
    }
    return text + kOptions;
}

Outcome CommandLine::parse(const QStringList &arguments, CommandLine *line)
{
    // The command is set to Help even though this fails, so a caller can tell it from a success
    // only by the Outcome.
    if (arguments.isEmpty()) {
        line->command = Command::Help;
        return wrong(QStringLiteral("no command given"));
    }
    // Looked for in the raw words before anything is validated, so "add --help" is not refused for
    // its missing archive and key. It also wins over any other mistake in the line.
    if (arguments.contains(QStringLiteral("-h")) || arguments.contains(QStringLiteral("--help"))) {
        line->command = Command::Help;
        // "add --help": the part of the usage about add.
        const struct
        {
            const char *name;
            Command command;
        } topics[] = {{"keygen", Command::Keygen},
                      {"add", Command::Add},
                      {"resign", Command::Resign},
                      {"check", Command::Check},
                      {"index", Command::Index}};
        // Only the first word names a topic: "add --help" sets it to add, while "--help add"
        // leaves helpTopic as it was and so asks for the whole usage.
        for (const auto &topic : topics) {
            if (arguments.first() == QLatin1String(topic.name))
                line->helpTopic = topic.command;
        }
        return Outcome::success();
    }
    QStringList positional;
    const Outcome read = readWords(arguments, line, &positional);
    // --version needs no operands or keys, so it leaves before shape() could ask for a command. A
    // failed read leaves by the same way.
    if (!read.ok() || line->command == Command::Version)
        return read;
    // Without the option the limit stays at its negative default, which leaves the choice to the
    // check.
    if (!line->timeText.isEmpty()) {
        bool whole = false;
        line->timeLimitSeconds = line->timeText.toLongLong(&whole);
        // The flag catches text such as "10s" or "1.5" and numbers too large for 64 bits, for
        // which toLongLong() returns 0. A given 0 is accepted.
        if (!whole || line->timeLimitSeconds < 0)
            return wrong(QStringLiteral("--time-limit needs a whole number of seconds, not %1")
                             .arg(line->timeText));
    }
    // value(0) gives an empty string for an empty list where at(0) would be out of range; shape()
    // then reports that no command was given.
    const QString command = positional.value(0);
    line->operands = positional.mid(1);
    const Outcome shaped = shape(command, line);
    if (!shaped.ok())
        return shaped;
    if (line->command == Command::Resign) {
        bool number = false;
        // Position 1 exists because shape() let resign through with exactly two operands. N is the
        // bare number: "3" passes, "ACTUALIZACION3.zip" does not.
        line->index = line->operands.at(1).toLongLong(&number);
        if (!number || line->index < 0)
            return wrong(QStringLiteral("resign takes the archive's number N of "
                                        "ACTUALIZACION<N>.zip, not %1")
                             .arg(line->operands.at(1)));
    }
    if (line->command != Command::Check)
        return Outcome::success();
    // The first operand, which shape() guarantees for check, decides the form of the whole call: a
    // folder or addresses.
    const bool address = Publisher::isAddress(line->operands.at(0));
    if (!line->publishedFolder.isEmpty() && !address)
        return wrong(QStringLiteral("--folder goes with the check of an address"));
    // A single operand skips this loop. Further ones are allowed only when they and the first are
    // all addresses, so two folders, or a mix of folder and address, fail naming the operand that
    // does not fit.
    for (const QString &operand : line->operands.mid(1)) {
        if (!address || !Publisher::isAddress(operand))
            return wrong(QStringLiteral("check takes one server folder, or one or more "
                                        "addresses; %1 is one too many")
                             .arg(operand));
    }
    return Outcome::success();
}
