// soraveller-publish: the operator's tool for an update server folder.
#include "ProgressLine.h"
#include "Publisher.h"
#include "signing/PasswordInput.h"
#include "util/Platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkProxyFactory>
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

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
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
    // As the updater: the system's proxy for addresses, its certificates for HTTPS.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.contains(QStringLiteral("-h")) ||
        args.contains(QStringLiteral("--help"))) {
        std::printf("%s", kUsage);
        return args.isEmpty() ? 2 : 0;
    }

    QString secretKey, publicKey, passwordFile, publishedFolder;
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
        } else if (arg == u"--folder") {
            if (!value(publishedFolder))
                return usageError(QStringLiteral("--folder needs a folder"));
        } else if (arg == u"-W") {
            noPassword = true;
        } else if (arg.startsWith(u'-')) {
            return usageError(QStringLiteral("unknown option ") + arg);
        } else {
            positional << arg;
        }
    }

    const bool terminal = Platform::isTerminal(Platform::Stream::Out);
    ProgressLine progress(terminal, writeOut, terminal ? Platform::terminalColumns() : 80);
    Publisher publisher([&progress](const QString &line) { progress.print(line); },
                        [&](bool confirm, QString *why) -> std::optional<QByteArray> {
                            if (!passwordFile.isEmpty())
                                return PasswordInput::fromFile(passwordFile, why);
                            return PasswordInput::fromTerminal(QStringLiteral("Password: "),
                                                               confirm, why);
                        },
                        [&progress](const QString &what, qint64 done, qint64 total) {
                            progress.show(what, done, total);
                        });

    const QString command = positional.value(0);
    Outcome outcome;
    if (command == u"keygen" && positional.size() == 1 && !secretKey.isEmpty() &&
        !publicKey.isEmpty() && publishedFolder.isEmpty()) {
        outcome = publisher.keygen(secretKey, publicKey, !noPassword);
    } else if (command == u"add" && positional.size() == 3 && !secretKey.isEmpty() &&
               publishedFolder.isEmpty()) {
        outcome = publisher.add(positional.at(1), positional.at(2), secretKey,
                                QDateTime::currentSecsSinceEpoch());
    } else if (command == u"check" && positional.size() == 2 && !publicKey.isEmpty()) {
        if (!publishedFolder.isEmpty() && !Publisher::isAddress(positional.at(1)))
            return usageError(QStringLiteral("--folder goes with the check of an address"));
        outcome = publisher.check(positional.at(1), publicKey, publishedFolder);
    } else {
        return usageError(QStringLiteral("wrong command or arguments"));
    }
    progress.clear();
    if (!outcome.ok()) {
        std::fprintf(stderr, "soraveller-publish: %s\n", outcome.message.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
