// soraveller-publish: the operator's tool for an update server folder.
#include "CommandLine.h"
#include "Console.h"
#include "Interruption.h"
#include "ProgressLine.h"
#include "Publisher.h"
#include "signing/PasswordInput.h"
#include "util/Platform.h"
#include "util/Version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkProxyFactory>
#include <QStringList>

#include <cstdio>

namespace {

// Flushed each time because a progress line may end without a line break, and stdout would hold it
// back until one came.
void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The one line that matters, and where the rest is: thirty lines of usage would bury it.
int usageError(const QString &why)
{
    std::fprintf(stderr, "soraveller-publish: %s\nRun soraveller-publish --help for the usage.\n",
                 why.toLocal8Bit().constData());
    return 2;
}

// Hands the parsed line to the one publisher method it names. The operands are taken by position
// with at, which needs them to exist, so the line must come from a successful CommandLine::parse.
Outcome run(Publisher &publisher, const CommandLine &line)
{
    switch (line.command) {
    case CommandLine::Command::Keygen:
        return publisher.keygen(line.secretKey, line.publicKey, !line.noPassword);
    case CommandLine::Command::Add:
        return publisher.add(line.operands.at(0), line.operands.at(1), line.secretKey,
                             QDateTime::currentSecsSinceEpoch(),
                             {line.newKey, line.sameAs, line.yes, line.removePaths});
    case CommandLine::Command::Resign:
        return publisher.resign(line.operands.at(0), line.index, line.secretKey, line.signedWith,
                                QDateTime::currentSecsSinceEpoch(), line.newKey);
    case CommandLine::Command::Index:
        return publisher.index(line.operands.at(0), line.secretKey,
                               QDateTime::currentSecsSinceEpoch(), line.publicKeys);
    case CommandLine::Command::Check:
        return publisher.check(line.operands, line.publicKeys, line.publishedFolder);
    // Already answered in main before a publisher exists; listed so that the switch names these
    // commands without a default.
    case CommandLine::Command::Help:
    case CommandLine::Command::Version:
        break;
    }
    return Outcome::success();
}

} // namespace

// Exit codes: 0 for success, help and version, 1 when a command fails, 2 for a wrong or empty
// command line.
int main(int argc, char *argv[])
{
    Platform::avoidThreadExitFaults();
    QCoreApplication app(argc, argv);
    // As the updater: the system's proxy for addresses, its certificates for HTTPS.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    CommandLine line;
    const Outcome parsed = CommandLine::parse(arguments, &line);
    // Comes before the test of parsed, so a bare call prints the usage on stdout and not a parse
    // error, yet still ends with 2.
    if (arguments.isEmpty()) {
        std::printf("%s", CommandLine::usage().constData());
        return 2;
    }
    if (!parsed.ok())
        return usageError(parsed.message);
    if (line.command == CommandLine::Command::Help) {
        std::printf("%s", CommandLine::usage(line.helpTopic).constData());
        return 0;
    }
    Interruption::install();
    if (line.command == CommandLine::Command::Version) {
        std::printf("%s\n", SoravellerVersion);
        return 0;
    }

    const bool terminal = Console::isTerminal(Console::Stream::Out);
    // Must be declared before publisher, whose callbacks hold references to progress and line:
    // locals are destroyed in reverse order, so both outlive it. When stdout is no terminal there
    // is no width to ask for, and 80 columns are used.
    ProgressLine progress(terminal, writeOut, terminal ? Console::terminalColumns() : 80);
    Publisher publisher([&progress](const QString &text) { progress.print(text); },
                        [&line, &progress](bool confirm, QByteArray *password) {
                            // The prompt on a line of its own, not behind the progress.
                            progress.clear();
                            // A password file wins over the prompt, and confirm then plays no
                            // part, since nothing is typed.
                            if (!line.passwordFile.isEmpty())
                                return PasswordInput::fromFile(line.passwordFile, password);
                            return PasswordInput::fromTerminal(QStringLiteral("Password: "),
                                                               confirm, password);
                        },
                        [&progress](const QString &what, qint64 done, qint64 total) {
                            // A negative total marks a step with nothing to measure; zero still
                            // goes to show, as work whose size is not known.
                            if (total < 0)
                                progress.announce(what);
                            else
                                progress.show(what, done, total);
                        });
    // Negative means no limit was given, and the publisher keeps its own; 0 is passed on like any
    // other value.
    if (line.timeLimitSeconds >= 0)
        publisher.setCheckTimeLimit(line.timeLimitSeconds);
    const Outcome outcome = run(publisher, line);
    // Runs before the error is printed, so that the message on stderr does not end up behind a
    // half-drawn progress line.
    progress.clear();
    if (!outcome.ok()) {
        std::fprintf(stderr, "soraveller-publish: %s\n", outcome.message.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
