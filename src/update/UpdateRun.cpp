#include "update/UpdateRun.h"

#include "util/CounterFile.h"
#include "update/Launcher.h"
#include "update/ProgramEnd.h"
#include "update/Prompts.h"
#include "update/RunModel.h"
#include "update/UpdateSequence.h"
#include "update/UpdateView.h"
#include "update/CatchUpPlanner.h"
#include "update/InstallThread.h"
#include "update/RepairRun.h"
#include "transfer/UpdateSource.h"
#include "transfer/extract/KeptSpans.h"
#include "transfer/extract/StagingJournal.h"
#include "util/FolderNames.h"
#include "util/NumericText.h"
#include "util/Platform.h"
#include "util/SpaceClaim.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

namespace {

// What the player is told when the client was not started: the reason, in the pane and the box,
// and what to do about it, in the box. The system's own words go to the operator's log alone.
struct ClientNotStarted
{
    QString reason;
    QString remedy;
};

ClientNotStarted tellPlayer(Platform::StartProblem problem, const QString &applicationFolder)
{
    const QString cannot = QStringLiteral("No se pudo iniciar el cliente: ");
    switch (problem) {
    case Platform::StartProblem::None:
        break;
    case Platform::StartProblem::Missing:
        return {cannot + QStringLiteral("no se encuentra Torvessa.exe en la carpeta del juego."),
                QStringLiteral("Vuelva a instalar el juego, o recupere Torvessa.exe si su "
                               "antivirus lo ha retirado.")};
    case Platform::StartProblem::NotAProgram:
        return {cannot + QStringLiteral("Torvessa.exe está dañado o no es un programa que el "
                                        "sistema pueda ejecutar."),
                QStringLiteral("Vuelva a instalar el juego.")};
    case Platform::StartProblem::PathTooLong:
        return {cannot + QStringLiteral("la ruta de la carpeta del juego es demasiado larga "
                                        "(%1 caracteres) para que el sistema inicie programas "
                                        "desde ella.")
                             .arg(QDir::toNativeSeparators(applicationFolder).size()),
                QStringLiteral("Mueva la carpeta del juego a una ruta más corta, por ejemplo más "
                               "cerca de la raíz del disco, y vuelva a abrir el Soraveller.")};
    case Platform::StartProblem::Refused:
        return {cannot + QStringLiteral("el sistema no ha permitido ejecutar Torvessa.exe."),
                QStringLiteral("Compruebe que su antivirus no lo bloquea y que su usuario puede "
                               "ejecutar programas en la carpeta del juego.")};
    }
    return {};
}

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

UpdateRun::UpdateRun(UpdateView &view, Services &services) : m_view(view), m_services(services) {}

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
        RunModel(m_view).setLocalText(*line);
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
    UpdateSource source(m_services.transfer,
                        {m_services.settings.bases(), m_services.settings.publicKey,
                         m_services.settings.maxArchiveSize},
                        m_services.log);
    RunModel model(m_view);
    // Asked for once, before the first check: its lines stay above the check's.
    const bool repaired = m_services.repairFirst;
    if (repaired) {
        m_services.repairFirst = false;
        SpaceClaim claim;
        RepairRun(m_view, model, source, m_services, claim)
            .run([](const std::function<Outcome()> &job) { return InstallThread::run(job); });
    }
    fetchRemoteCount(source, model);

    const QString found = QStringLiteral("+ Se han encontrado ") +
                          textOfNumber(model.remote() - model.local()) +
                          QStringLiteral(" actualizaciones para descargar.");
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
        m_services.prompts.inform(QStringLiteral("No necesita actualizar"),
                                  QStringLiteral("Todas las actualizaciones están al día"));
        return;
    }
    if (m_services.prompts.askYesNo(QStringLiteral("Actualacion pendiente"),
                                    QStringLiteral("Desea bajar las actualizaciones?")))
        UpdateSequence(m_view, model, source, m_services, m_okey)
            .run(*CatchUpPlanner::plan(source, model.local(), model.remote(), m_services.log));

    if (!m_services.prompts.askYesNo(
            QStringLiteral("Ejecutar Cliente?"),
            QStringLiteral("Desea cerrar el Soraveller y ejecutar el Cliente?")))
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
    const ClientNotStarted told = tellPlayer(start.problem, m_services.applicationFolder);
    m_view.appendLogLine(QStringLiteral("! ") + told.reason);
    m_view.ActualizaTXT();
    m_services.prompts.warn(told.reason + QStringLiteral("\n\n") + told.remedy);
}
