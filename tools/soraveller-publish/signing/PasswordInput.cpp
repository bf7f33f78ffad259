/*
 * Reads a password from a file or from standard input, strips its line end and hands it back
 * through an out parameter that is set only on success. Terminal and piped input share readLine,
 * which turns echo off and prompts only on a terminal.
 */
#include "signing/PasswordInput.h"

#include "Console.h"

#include <QFile>

#include <optional>

#include <cstdio>

namespace {

std::optional<QByteArray> readLine(const QString &prompt)
{
    // Echo is touched only when input is a terminal, and the flag also decides whether it is
    // restored below.
    const bool tty = Console::isTerminal(Console::Stream::In) && Console::setTerminalEcho(false);
    // A script that pipes the password in sees no prompt in its output.
    if (tty) {
        std::fprintf(stderr, "%s", prompt.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    QByteArray line;
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.append(char(c));
    if (tty) {
        Console::setTerminalEcho(true);
        std::fprintf(stderr, "\n");
    }
    // Input that ends at once is no password, while a bare Enter returns an empty one.
    if (c == EOF && line.isEmpty())
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

namespace PasswordInput {

Outcome fromFile(const QString &path, QByteArray *password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Outcome::failure(ErrorKind::Config,
                                QStringLiteral("cannot read the password file: ") +
                                    file.errorString());
    *password = file.readLine();
    // Only line ends are cut; spaces belong to the password.
    while (password->endsWith('\n') || password->endsWith('\r'))
        password->chop(1);
    return Outcome::success();
}

Outcome fromTerminal(const QString &prompt, bool confirm, QByteArray *password)
{
    const auto first = readLine(prompt);
    if (!first)
        return Outcome::failure(
            ErrorKind::Config,
            Console::isTerminal(Console::Stream::In)
                ? QStringLiteral("no password given")
                : QStringLiteral("no password given: standard input is not a terminal to ask "
                                 "on; give the password with --password-file FILE (its first "
                                 "line), or pipe it in"));
    if (confirm) {
        // Piped input must therefore supply the password on two lines.
        const auto second = readLine(QStringLiteral("Password (again): "));
        if (!second || *second != *first)
            return Outcome::failure(ErrorKind::Config,
                                    QStringLiteral("the passwords do not match"));
    }
    *password = *first;
    return Outcome::success();
}

} // namespace PasswordInput
