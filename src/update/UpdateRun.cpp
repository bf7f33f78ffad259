#include "update/UpdateRun.h"

#include "install/KeptSpans.h"
#include "install/StagingJournal.h"
#include "source/UpdateSource.h"
#include "update/CatchUpPlanner.h"
#include "update/InstallThread.h"
#include "update/Launcher.h"
#include "update/ProgramEnd.h"
#include "update/Prompts.h"
#include "update/RepairRun.h"
#include "update/RunModel.h"
#include "update/UpdateSequence.h"
#include "update/UpdateView.h"
#include "util/CounterFile.h"
#include "util/FolderNames.h"
#include "util/NumericText.h"
#include "util/Platform.h"
#include "util/PlayerWords.h"
#include "util/SpaceClaim.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

namespace {

// The kind of problem in the operator's log, beside the system's words.
QString logWords(Platform::StartProblem problem)
{
    switch (problem) {
    case Platform::StartProblem::None:
        break;
    case Platform::StartProblem::Missing:
        return QStringLiteral("missing");
    case Platform::StartProblem::NotAProgram:
        return QStringLiteral("not a program");
    case Platform::StartProblem::PathTooLong:
        return QStringLiteral("path too long");
    case Platform::StartProblem::Refused:
        return QStringLiteral("refused");
    }
    return {};
}

} // namespace

UpdateRun::UpdateRun(UpdateView &view, Services &services)
    : m_view(view), m_services(services), m_model(view)
{
}

QString UpdateRun::clientPath(const QString &applicationFolder)
{
    // Found whatever its case, as Windows would: a folder copied from there may say torvessa.exe.
    // Written in the system's own form throughout, as every path in the log is.
    return QDir::toNativeSeparators(
        applicationFolder + u'/' +
        FolderNames::spellingIn(applicationFolder, QStringLiteral("Torvessa.exe")));
}

void UpdateRun::readCounter()
{
    // An updater replaced while it ran (on Windows it is renamed aside) is gone by now.
    Platform::sweepAside(m_services.applicationFolder);
    // A run killed in the middle of an install left its temporaries and folders, which its
    // journal names; nothing else would remove them, and the next install writes its own afresh.
    const int leftovers = StagingJournal::recover(m_services.applicationFolder);
    if (leftovers > 0)
        m_services.log.record(QStringLiteral("start: %1 temporaries of an interrupted install removed")
                                  .arg(leftovers));
    const auto line = CounterFile::readLastLine(m_services.applicationFolder);
    if (line)
        m_model.setLocalText(*line);
    m_services.log.record(line ? QStringLiteral("counter: \"%1\"").arg(*line)
                               : QStringLiteral("counter: none"));
}

void UpdateRun::fetchRemoteCount(UpdateSource &source, RunModel &model)
{
    if (!source.hasServer()) {
        // No server configured: the fetch fails and the caption keeps its text.
        m_services.log.record(QStringLiteral("count: no server configured (UpdateServerBase)"));
        return;
    }
    const UpdateSource::Count count = source.count();
    if (!count.outcome.ok()) {
        // The player sees the up-to-date box, as always; the operator learns why here.
        m_services.log.record(QStringLiteral("count: not fetched: ") + count.outcome.message);
        return;
    }
    model.setRemote(count.value);
}

void UpdateRun::CheckUpdates()
{
    // A second run inside the first would share the transfer, the captions and the pane.
    if (m_running)
        return;
    m_running = true;
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_running};

    // Built once for the check: the only reader of the server's bases and the publisher's key.
    UpdateSource source(m_services.transfer, m_services.settings.source(), m_services.log);
    RunModel &model = m_model;
    // Asked for once, before the first check: its lines stay above the check's.
    const bool repaired = m_repairFirst;
    if (repaired) {
        m_repairFirst = false;
        SpaceClaim claim;
        RepairRun(m_view, model, source, m_services, claim)
            .run([](const std::function<Outcome()> &job) { return InstallThread::run(job); });
    }
    fetchRemoteCount(source, model);

    const QString found = PlayerWords::found(textOfNumber(model.remote() - model.local()));
    if (repaired)
        m_view.appendLogLine(found);
    else
        m_view.replaceLog(found);
    m_view.redrawLog();
    QCoreApplication::processEvents();

    if (!(model.remote() > model.local())) {
        // Spans a catch-up kept serve only a catch-up still to come: a run killed after its
        // count and before their removal leaves them to this one.
        KeptSpans::removeAll(m_services.applicationFolder);
        const PlayerWords::Box box = PlayerWords::upToDate();
        m_services.prompts.inform(box.title, box.text);
        return;
    }
    if (const PlayerWords::Box box = PlayerWords::pendingUpdates();
        m_services.prompts.askYesNo(box.title, box.text))
        UpdateSequence(m_view, model, source, m_services, m_okey)
            .run(*CatchUpPlanner::plan(source, model.local(), model.remote(),
                                       m_services.applicationFolder, m_services.log));

    if (const PlayerWords::Box box = PlayerWords::runClient();
        !m_services.prompts.askYesNo(box.title, box.text))
        return;
    startClient();
}

void UpdateRun::startClient()
{
    const QString client = clientPath(m_services.applicationFolder);
    const Platform::ProgramStart start = m_services.launcher.startDetached(client);
    // The operator sees the form the system was given when it is not the path itself.
    const QString given = start.givenAs.isEmpty() ? client
                                                  : client + QStringLiteral(" (as %1)").arg(start.givenAs);
    if (start.started()) {
        m_services.log.record(QStringLiteral("client started: ") + given);
        m_services.programEnd.endNow();
        return;
    }
    m_services.log.record(QStringLiteral("client could not be started: %1: %2: %3")
                              .arg(logWords(start.problem), given, start.why));
    // The window stays: closing it would take the reason away with it, and the pane keeps it in
    // sight once the box is gone. The round button closes it as always.
    const PlayerWords::ClientNotStarted told = PlayerWords::clientNotStarted(
        start.problem, QDir::toNativeSeparators(m_services.applicationFolder).size());
    m_view.appendLogLine(PlayerWords::problemLine(told.reason));
    m_view.ActualizaTXT();
    m_services.prompts.warn(told.reason + QStringLiteral("\n\n") + told.remedy);
}
