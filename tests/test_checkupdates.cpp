/*
 * Runs an update check from start to end against a loopback HTTP server and compares what the
 * player, the log and the launcher got. Each test builds its own HeadlessRig, sets the count to
 * serve and the scripted answers to the boxes, calls CheckUpdates() and then reads the results
 * back from the rig. CheckUpdates() has finished by the time it returns, so the comparisons follow
 * it directly. The served count minus the local one decides the path: above zero, the player is
 * offered the download and then the client; at zero or below, a single up-to-date box appears. The
 * later tests cover failed fetches, the local counter file and a client that will not start.
 */
#include "support/HeadlessRig.h"

#include <QTcpServer>
#include <QDir>
#include <QTest>

namespace {

// Box titles, compared exactly and in the order shown. They identify which path a run took, so a
// changed title in the program has to be changed here too.
const QString kAskDownload = QStringLiteral("Actualacion pendiente");
const QString kAskClient = QStringLiteral("Ejecutar Cliente?");
const QString kUpToDate = QStringLiteral("No necesita actualizar");

// Builds the line the log pane must show. The difference is remote minus local and is printed with
// its sign: a remote 3 against a local 5 gives "-2 actualizaciones", not 0.
QString foundLine(int difference)
{
    return QStringLiteral("+ Se han encontrado %1 actualizaciones para descargar.").arg(difference);
}

// How the count fetch is made to fail.
enum class CountFault { Refused, NotFound, TooLarge, NoServer };

} // namespace

// QFETCH and addColumn carry values through QVariant, so both enums need a metatype. The macro has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(CountFault)
Q_DECLARE_METATYPE(Platform::StartProblem)

class TestCheckUpdates : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls check() once for each row built here. The column names and types must match
    // the QFETCH lines there, or the row fails at run time.
    void check_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("line");
        // Expected remote caption after the run. It shows the number that was understood, not the
        // raw body, and is "0" when no count could be read.
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QStringList>("boxes");

        const QStringList offered{kAskDownload, kAskClient};
        const QStringList upToDate{kUpToDate};
        QTest::newRow("7/5") << 200 << QByteArray("7") << true << "5" << foundLine(2) << "7"
                             << offered;
        QTest::newRow("5/5") << 200 << QByteArray("5") << true << "5" << foundLine(0) << "5"
                             << upToDate;
        // A local count ahead of the server is treated as up to date: 3 - 5 = -2 offers nothing.
        QTest::newRow("3/5") << 200 << QByteArray("3") << true << "5" << foundLine(-2) << "3"
                             << upToDate;
        // The body "9" is never fetched, because check() points the run at another port for this
        // row. The remote count falls back to 0, hence 0 - 4 = -4.
        QTest::newRow("server down, local 4") << 200 << QByteArray("9") << false << "4"
                                              << foundLine(-4) << "0" << upToDate;
        // The line ending must not reach the caption or spoil the number: "7\r\n" reads as 7, and
        // 7 - 0 = 7.
        QTest::newRow("count with CR LF") << 200 << QByteArray("7\r\n") << true << "0"
                                          << foundLine(7) << "7" << offered;
        // A body that is not a number counts as 0 even with status 200. The 7 inside the markup
        // must not be picked out, so the result is 0 - 2 = -2 rather than 5.
        QTest::newRow("html error page as 200") << 200 << QByteArray("<html>Error 7</html>")
                                                << true << "2" << foundLine(-2) << "0" << upToDate;
        // The status outranks the body. If the 404 text were read as a count, the difference would
        // be 403 and a download would be offered.
        QTest::newRow("404 with a numeric body") << 404 << QByteArray("404") << true << "1"
                                                 << foundLine(-1) << "0" << upToDate;
        // With a local 0 the failure looks exactly like being up to date: 0 - 0 = 0. Reading the
        // body would give 12 instead.
        QTest::newRow("500") << 500 << QByteArray("12") << true << "0" << foundLine(0) << "0"
                             << upToDate;
        // The literal is split because a hex escape takes in as many hex digits as follow it;
        // joined, the 6 would become part of the last escape instead of the digit to be read.
        QTest::newRow("byte-order mark") << 200 << QByteArray("\xEF\xBB\xBF" "6") << true << "1"
                                         << foundLine(5) << "6" << offered;
        // An empty local caption counts as 0, so 2 - 0 = 2. readCounter() can leave such a
        // caption, as the "empty last line" row further down shows.
        QTest::newRow("empty local caption") << 200 << QByteArray("2") << true << ""
                                             << foundLine(2) << "2" << offered;
    }
    // Runs one row and checks the pane, the remote caption, the boxes, the launcher and the end of
    // the program together, since a wrong difference would show in several of them.
    void check()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, serverUp);
        QFETCH(QString, local);
        QFETCH(QString, line);
        QFETCH(QString, remote);
        QFETCH(QStringList, boxes);

        HeadlessRig rig;
        LoopbackHttpServer::Response response;
        response.status = status;
        response.body = body;
        rig.serveCount(response);
        if (!serverUp) // a port nobody listens on
            rig.services.settings.bases = {QStringLiteral("http://127.0.0.1:1/au/")};
        rig.run.model().setLocalText(local);
        // Old text put in the pane on purpose. The exact comparison with the found line below only
        // holds if the run replaces the log instead of adding to it.
        rig.view.replaceLog(QStringLiteral("Iniciando programa"));
        rig.prompts.answers = {false, true}; // no download, then start the client

        rig.run.CheckUpdates();

        QCOMPARE(rig.view.logText(), line);
        QCOMPARE(rig.view.caption(Caption::Archivos), remote);
        QCOMPARE(rig.prompts.titles(), boxes);
        // The client is started only on the path that offers it, where the second scripted answer
        // is Yes. On the up-to-date path nothing may be started and the program must not end.
        const bool clientOffered = boxes.contains(kAskClient);
        QCOMPARE(rig.launcher.started,
                 clientOffered ? QStringList{QDir::toNativeSeparators(
                                     rig.folder.path() + QStringLiteral("/Torvessa.exe"))}
                               : QStringList());
        QCOMPARE(rig.programEnd.calls, clientOffered ? 1 : 0);
        QVERIFY(!rig.run.isRunning());
    }

    // The shown list keeps growing across runs in one rig: the first run fills places 0 and 1, the
    // second adds place 2. value() yields an empty entry when a box is absent, so the comparison
    // fails instead of reading out of range.
    void boxTexts()
    {
        HeadlessRig rig;
        rig.serveCount("1");
        rig.run.CheckUpdates();
        QCOMPARE(rig.prompts.shown.value(0).prompt, QStringLiteral("Desea bajar las actualizaciones?"));
        QCOMPARE(rig.prompts.shown.value(1).prompt,
                 QStringLiteral("Desea cerrar el Soraveller y ejecutar el Cliente?"));
        rig.serveCount("0");
        rig.run.CheckUpdates();
        QCOMPARE(rig.prompts.shown.value(2).prompt,
                 QStringLiteral("Todas las actualizaciones están al día"));
    }

    // Two No answers leave the program open and ready for another run. The second run must show
    // only its own line, without the text appended in between, and the two requests show that
    // declining the download fetched nothing beyond the count.
    void noToClientKeepsWindowAndRunsAgain()
    {
        HeadlessRig rig;
        rig.serveCount("3");
        rig.prompts.answers = {false, false};
        rig.run.CheckUpdates();
        QCOMPARE(rig.programEnd.calls, 0);
        QVERIFY(rig.launcher.started.isEmpty());

        rig.view.appendLogLine(QStringLiteral("algo mas"));
        rig.serveCount("4");
        rig.run.CheckUpdates(); // as a click on the check image
        QCOMPARE(rig.view.logText(), foundLine(4));
        QCOMPARE(rig.server.requestedPaths(),
                 QList<QByteArray>({"/au/Num.txt", "/au/Num.txt"}));
    }

    // Calls CheckUpdates() again from inside each box, while the first run is still waiting for
    // its answer. The nested calls must return without effect: one request and two boxes in total,
    // as for a single run.
    void secondStartDuringRunIsIgnored()
    {
        HeadlessRig rig;
        rig.serveCount("2");
        rig.prompts.onShow = [&rig](const ScriptedPrompts::Shown &) { rig.run.CheckUpdates(); };
        rig.run.CheckUpdates();
        QCOMPARE(rig.server.requestedPaths().size(), 1);
        QCOMPARE(rig.prompts.shown.size(), 2);
    }

    // With no base address the remote count is taken as 0, giving 0 - 4 = -4, and the run ends
    // with the usual up-to-date box without contacting the server.
    void noServerConfigured()
    {
        HeadlessRig rig;
        rig.services.settings.bases.clear();
        rig.run.model().setLocalText(QStringLiteral("4"));
        rig.run.CheckUpdates();
        QCOMPARE(rig.view.logText(), foundLine(-4));
        QCOMPARE(rig.prompts.titles(), QStringList{kUpToDate});
        QVERIFY(rig.server.requests().isEmpty());
    }

    // The player sees the up-to-date box whatever went wrong; the operator's log says what.
    void countFailureIsLogged_data()
    {
        QTest::addColumn<CountFault>("fault");
        QTest::addColumn<QStringList>("request");
        QTest::addColumn<QStringList>("verdict");
        // The request text is split into fragments around the port number, which differs between
        // runs.
        QTest::newRow("connection refused")
            << CountFault::Refused
            << QStringList{QStringLiteral("GET http://127.0.0.1:"), QStringLiteral("/au/Num.txt: status 0"),
                           QStringLiteral("failed: Connection refused")}
            << QStringList{QStringLiteral("count: not fetched: Connection refused")};
        QTest::newRow("404") << CountFault::NotFound
                             << QStringList{QStringLiteral("/au/Num.txt: status 404"),
                                            QStringLiteral("failed: El servidor respondio 404")}
                             << QStringList{QStringLiteral("count: not fetched: El servidor respondio 404")};
        // Refused as soon as it passes its cap, not held in memory until the time limit.
        QTest::newRow("count far over its cap")
            << CountFault::TooLarge
            << QStringList{QStringLiteral("/au/Num.txt: status 200"),
                           QStringLiteral("failed: Respuesta demasiado grande")}
            << QStringList{QStringLiteral("count: not fetched: Respuesta demasiado grande")};
        // An empty request list means no fetch takes place, so the test skips the request line and
        // looks only for the verdict.
        QTest::newRow("no server configured")
            << CountFault::NoServer << QStringList()
            << QStringList{QStringLiteral("count: no server configured")};
    }
    void countFailureIsLogged()
    {
        QFETCH(CountFault, fault);
        QFETCH(QStringList, request);
        QFETCH(QStringList, verdict);
        HeadlessRig rig;
        switch (fault) {
        case CountFault::Refused: {
            QTcpServer closed; // a port that was free a moment ago, with nobody behind it
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            // The port must be read before close(), since a server that no longer listens reports
            // port 0. listen() without a port lets the system choose a free one.
            const quint16 port = closed.serverPort();
            closed.close();
            rig.services.settings.bases = {QStringLiteral("http://127.0.0.1:%1/au/").arg(port)};
            break;
        }
        case CountFault::NotFound: // nothing served
            break;
        case CountFault::TooLarge:
            // 8 << 20 is 8,388,608 bytes, all of them digits, so size is the only thing wrong with
            // this answer and the status is still 200.
            rig.serveCount(QByteArray(8 << 20, '7'));
            break;
        case CountFault::NoServer:
            rig.services.settings.bases.clear();
            break;
        }
        rig.run.CheckUpdates();
        QCOMPARE(rig.prompts.titles(), QStringList{kUpToDate});
        if (!request.isEmpty())
            QVERIFY2(rig.log.matching(request).size() == 1, qPrintable(rig.log.lines.join(u'\n')));
        // Exactly one verdict line is expected, so a missing line and a repeated one both fail.
        // The whole log is printed on failure.
        QVERIFY2(rig.log.matching(verdict).size() == 1, qPrintable(rig.log.lines.join(u'\n')));
    }

    void readsCounterBeforeCheck_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("caption");
        QTest::newRow("missing file keeps 0") << QByteArray() << false << "0";
        QTest::newRow("empty file keeps 0") << QByteArray() << true << "0";
        // The last line wins: of "2" and "5", the caption shows 5.
        QTest::newRow("two lines") << QByteArray("2\r\n5") << true << "5";
        // An empty last line also wins over the 5 before it and clears the caption. That differs
        // from an empty file, which leaves the 0 in place.
        QTest::newRow("empty last line") << QByteArray("5\r\n\r\n") << true << "";
    }
    void readsCounterBeforeCheck()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, present);
        QFETCH(QString, caption);
        HeadlessRig rig;
        if (present)
            rig.writeCounter(file);
        // The result goes to Archivox, the local caption. Archivos, one letter away, holds the
        // remote count.
        rig.run.readCounter();
        QCOMPARE(rig.view.caption(Caption::Archivox), caption);
    }

    // A folder copied from Windows spells the client as it likes; Windows would start it.
    void clientFoundWhateverItsCase_data()
    {
        QTest::addColumn<QString>("present");
        QTest::newRow("as named") << QStringLiteral("Torvessa.exe");
        QTest::newRow("lower case") << QStringLiteral("torvessa.exe");
        QTest::newRow("upper case") << QStringLiteral("TORVESSA.EXE");
    }
    void clientFoundWhateverItsCase()
    {
        QFETCH(QString, present);
        HeadlessRig rig;
        rig.folder.write(present, "#!/bin/sh\n");
        rig.serveCount("1");
        rig.prompts.answers = {false, true}; // no download, then start the client
        rig.run.CheckUpdates();
        // The path handed to the launcher carries the spelling found in the folder, not the one
        // the program uses for the name.
        QCOMPARE(rig.launcher.started,
                 QStringList{QDir::toNativeSeparators(rig.folder.path() + u'/' + present)});
    }

    // After the player's Yes to the client: started, the program ends and the log names the form
    // the system was given; not started, the player is told why and what to do, the window stays,
    // and the log keeps the system's own words.
    void clientStart_data()
    {
        QTest::addColumn<Platform::StartProblem>("problem");
        QTest::addColumn<QString>("givenAs");
        // May hold %1 for the length of the folder path, filled in by clientStart() because the
        // folder is only known once the rig exists.
        QTest::addColumn<QString>("reason"); // what the pane and the box say first; empty: started
        QTest::addColumn<QString>("remedy");
        QTest::addColumn<QString>("kind"); // as the log names it
        using P = Platform::StartProblem;
        QTest::newRow("started") << P::None << QString() << QString() << QString() << QString();
        QTest::newRow("started by its short form")
            << P::None << QStringLiteral("C:\\JUEGOS~1\\TORVES~1.EXE") << QString() << QString()
            << QString();
        QTest::newRow("missing")
            << P::Missing << QString()
            << QStringLiteral("No se pudo iniciar el cliente: no se encuentra Torvessa.exe en la "
                              "carpeta del juego.")
            << QStringLiteral("Vuelva a instalar el juego, o recupere Torvessa.exe si su antivirus "
                              "lo ha retirado.")
            << QStringLiteral("missing");
        QTest::newRow("not a program")
            << P::NotAProgram << QString()
            << QStringLiteral("No se pudo iniciar el cliente: Torvessa.exe está dañado o no es un "
                              "programa que el sistema pueda ejecutar.")
            << QStringLiteral("Vuelva a instalar el juego.") << QStringLiteral("not a program");
        QTest::newRow("path too long")
            << P::PathTooLong << QString()
            << QStringLiteral("No se pudo iniciar el cliente: la ruta de la carpeta del juego es "
                              "demasiado larga (%1 caracteres) para que el sistema inicie "
                              "programas desde ella.")
            << QStringLiteral("Mueva la carpeta del juego a una ruta más corta, por ejemplo más "
                              "cerca de la raíz del disco, y vuelva a abrir el Soraveller.")
            << QStringLiteral("path too long");
        // The short form was tried and refused as well. The player reads the same text as in the
        // row above; only the log differs, by naming that form.
        QTest::newRow("too long, its short form refused too")
            << P::PathTooLong << QStringLiteral("C:\\JUEGOS~1\\TORVES~1.EXE")
            << QStringLiteral("No se pudo iniciar el cliente: la ruta de la carpeta del juego es "
                              "demasiado larga (%1 caracteres) para que el sistema inicie "
                              "programas desde ella.")
            << QStringLiteral("Mueva la carpeta del juego a una ruta más corta, por ejemplo más "
                              "cerca de la raíz del disco, y vuelva a abrir el Soraveller.")
            << QStringLiteral("path too long");
        QTest::newRow("refused")
            << P::Refused << QString()
            << QStringLiteral("No se pudo iniciar el cliente: el sistema no ha permitido ejecutar "
                              "Torvessa.exe.")
            << QStringLiteral("Compruebe que su antivirus no lo bloquea y que su usuario puede "
                              "ejecutar programas en la carpeta del juego.")
            << QStringLiteral("refused");
    }
    void clientStart()
    {
        QFETCH(Platform::StartProblem, problem);
        QFETCH(QString, givenAs);
        QFETCH(QString, reason);
        QFETCH(QString, remedy);
        QFETCH(QString, kind);
        HeadlessRig rig;
        rig.serveCount("1");
        rig.prompts.answers = {false, true}; // no download, then start the client
        const QString systemWords = QStringLiteral("El sistema no puede encontrar el archivo.");
        // Scripts the launcher's reply: the kind of problem, the system's own words, and the form
        // of the path it was given. A successful start carries no words.
        rig.launcher.answer = {problem, problem == Platform::StartProblem::None ? QString() : systemWords,
                               givenAs};
        const QString client =
            QDir::toNativeSeparators(rig.folder.path() + QStringLiteral("/Torvessa.exe"));
        // Only this text has a place for a number. It takes the length of the folder path alone,
        // without the client's file name.
        if (problem == Platform::StartProblem::PathTooLong) // the length as the system counts it
            reason = reason.arg(QDir::toNativeSeparators(rig.folder.path()).size());

        rig.run.CheckUpdates();

        QCOMPARE(rig.launcher.started, QStringList{client});
        QVERIFY(!rig.run.isRunning());
        // The outcome must be the last line logged. On an empty log the index is -1 and value()
        // returns an empty string, so the comparison fails cleanly.
        const QString logged = rig.log.lines.value(rig.log.lines.size() - 1);
        // When another form was used, the log shows both, as in "<full path> (as
        // C:\\JUEGOS~1\\TORVES~1.EXE)".
        const QString given =
            givenAs.isEmpty() ? client : client + QStringLiteral(" (as ") + givenAs + u')';
        if (reason.isEmpty()) {
            QCOMPARE(rig.programEnd.calls, 1);
            QCOMPARE(rig.prompts.shown.size(), 2);
            QCOMPARE(logged, QStringLiteral("client started: ") + given);
            return;
        }
        QCOMPARE(rig.programEnd.calls, 0); // the window stays
        // The two questions plus one warning. The warning holds the reason, a blank line and the
        // remedy, while the log pane ends with the reason alone.
        QCOMPARE(rig.prompts.shown.size(), 3);
        const ScriptedPrompts::Shown box = rig.prompts.shown.last();
        QCOMPARE(box.kind, QStringLiteral("warn"));
        QCOMPARE(box.prompt, reason + QStringLiteral("\n\n") + remedy);
        QVERIFY2(rig.view.logText().endsWith(QStringLiteral("! ") + reason),
                 qPrintable(rig.view.logText()));
        // The three values go into one arg() call, so a percent sign inside the path or the
        // system's words is not taken for another placeholder.
        QCOMPARE(logged, QStringLiteral("client could not be started: %1: %2: %3")
                             .arg(kind, given, systemWords));

        // The window took no harm: the check image runs the whole check again.
        rig.prompts.answers = {false, false};
        // The launcher is still set to fail, but the second No keeps it from being asked. The pane
        // must hold just the found line again, with the earlier failure gone.
        rig.run.CheckUpdates();
        QCOMPARE(rig.view.logText(), foundLine(1));
        // Skips the three boxes of the first run: two questions and the warning.
        QCOMPARE(rig.prompts.titles().mid(3), (QStringList{kAskDownload, kAskClient}));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed while sockets still have an
// event loop. The moc file is included below because the Q_OBJECT class is defined in this source
// file rather than in a header.
QTEST_GUILESS_MAIN(TestCheckUpdates)
#include "test_checkupdates.moc"
