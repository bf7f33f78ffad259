#include "transfer/Transfer.h"
#include "update/Services.h"
#include "update/Settings.h"
#include "update/SystemServices.h"
#include "util/FileEventLog.h"
#include "window/MessageBoxPrompts.h"
#include "window/Soravel.h"

#include <QApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(MessageBoxPrompts::programTitle());
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    const QString folder = QDir::toNativeSeparators(QApplication::applicationDirPath());
    FileEventLog log(folder);
    const Settings settings = Settings::load(folder);
    log.record(QStringLiteral("start: ") + settings.describe());
    QNetworkAccessManager network;
    Transfer transfer(network, {}, log);
    MessageBoxPrompts prompts;
    ImmediateExit programEnd;
    DetachedLauncher launcher;
    Services services{prompts, programEnd, launcher, transfer, folder, settings, log};

    Soravel window(services);
    window.show();
    return QApplication::exec();
}
