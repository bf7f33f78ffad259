#include "signing/PasswordInput.h"

#include "util/Platform.h"

#include <QFile>

#include <cstdio>

namespace {

std::optional<QByteArray> readLine(const QString &prompt)
{
    std::fprintf(stderr, "%s", prompt.toLocal8Bit().constData());
    std::fflush(stderr);
    const bool tty = Platform::isTerminal(Platform::Stream::In) && Platform::setTerminalEcho(false);
    QByteArray line;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.append(char(c));
    if (tty) {
        Platform::setTerminalEcho(true);
        std::fprintf(stderr, "\n");
    }
    if (c == EOF && line.isEmpty())
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

namespace PasswordInput {

std::optional<QByteArray> fromFile(const QString &path, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the password file: ") + file.errorString();
        return std::nullopt;
    }
    QByteArray password = file.readLine();
    while (password.endsWith('\n') || password.endsWith('\r'))
        password.chop(1);
    return password;
}

std::optional<QByteArray> fromTerminal(const QString &prompt, bool confirm, QString *why)
{
    const auto first = readLine(prompt);
    if (!first) {
        *why = QStringLiteral("no password given");
        return std::nullopt;
    }
    if (confirm) {
        const auto second = readLine(QStringLiteral("Password (again): "));
        if (!second || *second != *first) {
            *why = QStringLiteral("the passwords do not match");
            return std::nullopt;
        }
    }
    return first;
}

} // namespace PasswordInput
