/*
 * Starts the updater: the arguments are parsed first, then the instance lock decides whether this
 * process goes on, and only then are settings, network and window built and the event loop run.
 * The services are locals declared before the window that uses them, so they are destroyed after
 * it.
 */
#include "net/Transfer.h"
#include "update/Services.h"
#include "update/Settings.h"
#include "update/SystemServices.h"
#include "update/UpdaterOptions.h"
#include "util/FileEventLog.h"
#include "util/InstanceLock.h"
#include "util/Platform.h"
#include "util/Version.h"
#include "window/MessageBoxPrompts.h"
#include "window/Skin.h"
#include "window/Soravel.h"

#include <QApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>

#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    Platform::avoidThreadExitFaults();
    // Answered before Qt starts, so it works without a display (an operator checking a package).
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const UpdaterOptions::Action action = UpdaterOptions::parse(arguments);
    switch (action) {
    case UpdaterOptions::Action::Version:
        std::printf("%s\n", SoravellerVersion);
        return 0;
    case UpdaterOptions::Action::Help:
        std::printf("%s", UpdaterOptions::usage().toLocal8Bit().constData());
        return 0;
    case UpdaterOptions::Action::Refuse:
        // Usage goes to the error stream with exit code 2, so a script can tell a refused argument
        // from a request for help, which prints to standard output and returns 0.
        std::fprintf(stderr, "soraveller: unknown arguments\n%s",
                     UpdaterOptions::usage().toLocal8Bit().constData());
        return 2;
    case UpdaterOptions::Action::Update:
    case UpdaterOptions::Action::Repair:
        break;
    }

    QApplication app(argc, argv);
    const Outcome fonts = Skin::loadFonts();
    // Fonts that fail to load cost only a warning; the updater goes on without them.
    if (!fonts.ok())
        qWarning("%s", qPrintable(fonts.message));
    QApplication::setApplicationName(MessageBoxPrompts::programTitle());
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    // The executable's folder, not the current directory, so log, lock and settings belong to the
    // same installation wherever it is started from.
    const QString folder = QDir::toNativeSeparators(QApplication::applicationDirPath());
    FileEventLog log(folder);
    // A local of main, so it lives until the event loop has returned.
    const InstanceLock lock(folder);
    if (lock.heldElsewhere()) {
        // The first one is left alone: its download, its install and its log go on.
        log.record(QStringLiteral("start: another updater is running in this folder; this one ends"));
        return 0;
    }
    if (lock.occupied()) {
        log.record(QStringLiteral("start: a folder stands at ") + InstanceLock::fileName() +
                   QStringLiteral(" and the lock cannot be held; this one ends"));
        return 0;
    }
    const Settings settings = Settings::load(folder);
    log.record(QStringLiteral("start: ") + settings.describe());
    QNetworkAccessManager network;
    Transfer transfer(network, {}, log);
    MessageBoxPrompts prompts;
    ImmediateExit programEnd;
    DetachedLauncher launcher;
    Services services{prompts, programEnd, launcher, transfer, folder, settings, log};

    Soravel window(services);
    // Asked for before the window is shown and events run; this is the only point where Repair
    // differs from Update here.
    if (action == UpdaterOptions::Action::Repair)
        window.repairBeforeCheck();
    window.show();
    return QApplication::exec();
}
