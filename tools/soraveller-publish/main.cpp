// soraveller-publish: the operator's tool for an update server folder.
#include "signing/PasswordInput.h"
#include "Publisher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <cstdio>

namespace {

const char kUsage[] =
    "Usage:\n"
    "  soraveller-publish keygen --secret-key FILE --public-key FILE [-W]\n"
    "      Makes a key pair in minisign's file formats. The secret key is protected with a\n"
    "      password unless -W is given. Prints the PublicKey line for updater.ini.\n"
    "  soraveller-publish add SERVER_FOLDER ARCHIVE.zip --secret-key FILE\n"
    "      Publishes ARCHIVE.zip as the next ACTUALIZACIONn.zip with its .minisig, then\n"
    "      advances Num.txt.\n"
    "  soraveller-publish check SERVER_FOLDER --public-key FILE\n"
    "      Checks Num.txt and every archive and signature it counts.\n"
    "Options:\n"
    "  --password-file FILE   read the secret key's password from FILE instead of the terminal\n"
    "  -h, --help             this text\n";

void print(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
}

int usageError(const QString &why)
{
    std::fprintf(stderr, "soraveller-publish: %s\n\n%s", why.toLocal8Bit().constData(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.contains(QStringLiteral("-h")) ||
        args.contains(QStringLiteral("--help"))) {
        std::printf("%s", kUsage);
        return args.isEmpty() ? 2 : 0;
    }

    QString secretKey, publicKey, passwordFile;
    bool noPassword = false;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const auto value = [&](QString &target) {
            if (i + 1 >= args.size())
                return false;
            target = args.at(++i);
            return true;
        };
        if (arg == u"--secret-key") {
            if (!value(secretKey))
                return usageError(QStringLiteral("--secret-key needs a file"));
        } else if (arg == u"--public-key") {
            if (!value(publicKey))
                return usageError(QStringLiteral("--public-key needs a file"));
        } else if (arg == u"--password-file") {
            if (!value(passwordFile))
                return usageError(QStringLiteral("--password-file needs a file"));
        } else if (arg == u"-W") {
            noPassword = true;
        } else if (arg.startsWith(u'-')) {
            return usageError(QStringLiteral("unknown option ") + arg);
        } else {
            positional << arg;
        }
    }

    Publisher publisher(print, [&](bool confirm, QString *why) -> std::optional<QByteArray> {
        if (!passwordFile.isEmpty())
            return PasswordInput::fromFile(passwordFile, why);
        return PasswordInput::fromTerminal(QStringLiteral("Password: "), confirm, why);
    });

    const QString command = positional.value(0);
    Outcome outcome;
    if (command == u"keygen" && positional.size() == 1 && !secretKey.isEmpty() &&
        !publicKey.isEmpty()) {
        outcome = publisher.keygen(secretKey, publicKey, !noPassword);
    } else if (command == u"add" && positional.size() == 3 && !secretKey.isEmpty()) {
        outcome = publisher.add(positional.at(1), positional.at(2), secretKey,
                                QDateTime::currentSecsSinceEpoch());
    } else if (command == u"check" && positional.size() == 2 && !publicKey.isEmpty()) {
        outcome = publisher.check(positional.at(1), publicKey);
    } else {
        return usageError(QStringLiteral("wrong command or arguments"));
    }
    if (!outcome.ok()) {
        std::fprintf(stderr, "soraveller-publish: %s\n", outcome.message.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
