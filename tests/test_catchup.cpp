#include "support/HeadlessRig.h"
#include "support/IndexedHistory.h"
#include "transfer/ServerLayout.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

constexpr int kUpdates = IndexedHistory::kUpdates;

// The bytes of every range the server was asked for, and the archives asked for whole.
struct Asked
{
    qint64 rangedBytes = 0;
    QList<QByteArray> ranged;
    QList<QByteArray> whole;
};

Asked askedOf(const LoopbackHttpServer &server)
{
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-(\\d+)$"));
    Asked asked;
    // Qt sends a request again, unasked, when the kept connection it went out on turns out
    // closed (the cut of a run before): the same range twice is one range asked.
    QSet<QByteArray> seen;
    for (const LoopbackHttpServer::Request &request : server.requests()) {
        if (!request.path.endsWith(".zip"))
            continue;
        const QByteArray asRequested = request.path + ' ' + request.headers.value("range");
        if (request.headers.contains("range") && seen.contains(asRequested))
            continue;
        seen.insert(asRequested);
        const auto match = range.match(QString::fromLatin1(request.headers.value("range")));
        if (match.hasMatch()) {
            asked.rangedBytes += match.captured(2).toLongLong() - match.captured(1).toLongLong() + 1;
            asked.ranged.append(request.path);
        } else {
            asked.whole.append(request.path);
        }
    }
    return asked;
}

QStringList updateLines(const QString &pane)
{
    QStringList lines;
    for (const QString &line : pane.split(QRegularExpression(QStringLiteral("[\r\n]+"))))
        if (line.startsWith(u'*') || line.startsWith(u'-') || line.startsWith(u'!'))
            lines.append(line.trimmed());
    return lines;
}

enum class Fault {
    IndexMissing,          // update 2 published by stock minisign alone
    IndexOtherKey,         // update 2's index signed by a key the player does not trust
    IndexOfOtherArchive,   // update 1's index and signature served as update 2's
    RangesIgnored,         // the server answers every range with the whole archive
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestCatchUp : public QObject
{
    Q_OBJECT

    void expectFinalFolder(const HeadlessRig &rig)
    {
        QCOMPARE(rig.counter(), QByteArray::number(kUpdates));
        const QHash<QString, QByteArray> files = IndexedHistory::finalFiles();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(rig.folder.read(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY(!rig.folder.exists(QStringLiteral("INIT/Partes")));
        for (int i = 0; i < kUpdates; ++i)
            QVERIFY(!rig.folder.exists(UpdateRig::archiveName(i)));
    }

    IndexedHistory m_history;

private slots:
    void fetchesOnlyTheNewestCopies()
    {
        HeadlessRig rig;
        m_history.publish(rig);
        rig.prompts.answers = {true, false};
        rig.run.CheckUpdates();

        expectFinalFolder(rig);
        const Asked asked = askedOf(rig.server);
        QVERIFY(asked.whole.isEmpty());
        QCOMPARE(asked.rangedBytes, m_history.newestSpanBytes);
        QStringList expected;
        for (const QString &line : {QStringLiteral("* Descargando actualizacion numero %1"),
                                    QStringLiteral("- Instalando actualizacion numero %1"),
                                    QStringLiteral("- Actualizacion numero %1 ha sido instalada")})
            for (int n = 1; n <= kUpdates; ++n)
                expected.append(line.arg(n));
        QCOMPARE(updateLines(rig.view.logText()), expected);
    }

    void fallsBackToWholeArchives_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("index missing in the middle") << Fault::IndexMissing;
        QTest::newRow("index signed by another key") << Fault::IndexOtherKey;
        QTest::newRow("index of another archive") << Fault::IndexOfOtherArchive;
        QTest::newRow("server ignores ranges") << Fault::RangesIgnored;
    }
    void fallsBackToWholeArchives()
    {
        QFETCH(Fault, fault);
        HeadlessRig rig;
        LoopbackHttpServer::Response response;
        response.closedRanges = fault != Fault::RangesIgnored;
        m_history.publish(rig, response);
        const QString index2 = ServerLayout::indexName(UpdateRig::archiveName(2));
        const QByteArray path2 = UpdateRig::serverPath(index2);
        const QByteArray signature2 = UpdateRig::serverPath(ServerLayout::signatureName(index2));
        if (fault == Fault::IndexMissing) {
            rig.server.remove(path2);
            rig.server.remove(signature2);
        } else if (fault == Fault::IndexOtherKey) {
            SigningFixture stranger;
            rig.server.serve(signature2, stranger.sign("x", SigningFixture::trustedCommentFor(index2.toLatin1())));
        } else if (fault == Fault::IndexOfOtherArchive) {
            // Both authentic, but for update 1's archive: bound to its own name.
            const QString index1 = ServerLayout::indexName(UpdateRig::archiveName(1));
            rig.server.serve(path2, m_history.served.value(UpdateRig::serverPath(index1)));
            rig.server.serve(signature2, m_history.served.value(UpdateRig::serverPath(
                                             ServerLayout::signatureName(index1))));
        }
        rig.prompts.answers = {true, false};
        rig.run.CheckUpdates();

        expectFinalFolder(rig);
        QVERIFY2(!rig.log.matching({QStringLiteral("whole archives instead")}).isEmpty(),
                 qPrintable(rig.log.lines.join(u'\n')));
        const Asked asked = askedOf(rig.server);
        QCOMPARE(asked.whole.size(), kUpdates);
        // The player's lines are those of whole archives, each update once.
        QCOMPARE(updateLines(rig.view.logText()).size(), 3 * kUpdates);
    }

    // A span altered on the server: nothing of it is staged or placed, nothing is counted.
    void alteredSpanIsRefused()
    {
        HeadlessRig rig;
        m_history.publish(rig);
        const QByteArray path3 = UpdateRig::serverPath(UpdateRig::archiveName(3));
        QByteArray altered = m_history.archive(3);
        altered[altered.size() / 3] = char(altered[altered.size() / 3] ^ 0x20);
        rig.server.serve(path3, altered);
        rig.prompts.answers = {true, false};
        rig.run.CheckUpdates();

        QCOMPARE(rig.counter(), QByteArray("0"));
        QVERIFY(!rig.folder.exists(QStringLiteral("data")));
        QVERIFY(!rig.folder.exists(QStringLiteral("notes.txt")));
        const QStringList lines = updateLines(rig.view.logText());
        QCOMPARE(lines.last(), QStringLiteral("! Error al descargar la actualizacion numero 4"));
        QVERIFY(!rig.view.logText().contains(QStringLiteral("ha sido instalada")));
        QVERIFY(!rig.log.matching({QStringLiteral("no es la firmada")}).isEmpty());
    }

    // Cut in the middle of the last archive's spans: the next run fetches only what is missing.
    void cutCatchUpResumes()
    {
        HeadlessRig rig;
        m_history.publish(rig);
        const QByteArray path3 = UpdateRig::serverPath(UpdateRig::archiveName(3));
        LoopbackHttpServer::Response cut;
        cut.body = m_history.archive(3);
        cut.dropAfter = 100 * 1024;
        rig.server.serve(path3, cut);
        rig.prompts.answers = {true, false};
        rig.run.CheckUpdates();
        QCOMPARE(rig.counter(), QByteArray("0"));
        const qint64 firstRun = askedOf(rig.server).rangedBytes;
        QVERIFY(!QDir(rig.folder.filePath(QStringLiteral("INIT/Partes"))).isEmpty());

        cut.dropAfter = -1;
        rig.server.serve(path3, cut);
        rig.server.clearLog();
        rig.prompts.answers = {true, false};
        rig.run.CheckUpdates();

        expectFinalFolder(rig);
        const Asked asked = askedOf(rig.server);
        QCOMPARE(asked.ranged, QList<QByteArray>(asked.ranged.size(), path3));
        QVERIFY(asked.rangedBytes < firstRun);
    }
};

QTEST_GUILESS_MAIN(TestCatchUp)
#include "test_catchup.moc"
