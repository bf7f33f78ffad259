#include "formats/ArchiveIndex.h"
#include "source/ServerLayout.h"
#include "source/UpdateSource.h"
#include "support/HeadlessRig.h"
#include "support/IndexedHistory.h"
#include "support/ZipFixture.h"
#include "update/SignedIndices.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// Longer than the indices on their way at once, so that some are asked for after any one of
// them has ended.
constexpr int kUpdates = 12;
// Where the faults sit: well inside the history, with updates on either side.
constexpr int kFaulty = 4;
constexpr int kLater = 6;

enum class Fault {
    None,
    Missing,             // kFaulty's index and signature answer 404
    MissingSlowly,       // kFaulty's index trickles in and its signature is missing, while
                         // kLater's index answers 404 at once
    OtherKey,            // kFaulty's index signed by a key the player does not trust
    Unreadable,          // kFaulty's "index" is signed, but no index
};

// Small updates, each rewriting one of three tables and the patch note.
QList<QByteArray> smallHistory()
{
    QList<QByteArray> history;
    for (int i = 0; i < kUpdates; ++i)
        history.append(ZipFixture::build(
            {ZipFixture::file("data/table" + QByteArray::number(i % 3) + ".txt",
                              "table " + QByteArray::number(i)),
             ZipFixture::file("notes.txt", "patch " + QByteArray::number(i))}));
    return history;
}

QString indexName(int i)
{
    return ServerLayout::indexName(ServerLayout::archiveName(i));
}

QByteArray indexPath(int i)
{
    return UpdateRig::serverPath(indexName(i));
}

QByteArray indexSignaturePath(int i)
{
    return UpdateRig::serverPath(ServerLayout::signatureName(indexName(i)));
}

// The updates whose index (not its signature) a server was asked for.
QList<int> indicesAsked(const LoopbackHttpServer &server)
{
    static const QRegularExpression index(QStringLiteral("^/au/ACTUALIZACION(\\d+)\\.zip\\.index$"));
    QList<int> asked;
    for (const LoopbackHttpServer::Request &request : server.requests()) {
        const auto match = index.match(QString::fromLatin1(request.path));
        if (match.hasMatch())
            asked.append(match.captured(1).toInt());
    }
    return asked;
}

// Plants the fault on the one server.
void plant(Fault fault, UpdateRig &rig, const IndexedHistory &history)
{
    switch (fault) {
    case Fault::None:
        break;
    case Fault::Missing:
        rig.server.remove(indexPath(kFaulty));
        rig.server.remove(indexSignaturePath(kFaulty));
        break;
    case Fault::MissingSlowly: {
        LoopbackHttpServer::Response slow;
        slow.body = history.served.value(indexPath(kFaulty));
        slow.chunkSize = 128;
        slow.chunkDelayMs = 150;
        rig.server.serve(indexPath(kFaulty), slow);
        rig.server.remove(indexSignaturePath(kFaulty));
        rig.server.remove(indexPath(kLater));
        break;
    }
    case Fault::OtherKey: {
        SigningFixture stranger;
        rig.server.serve(indexSignaturePath(kFaulty),
                         stranger.sign(history.served.value(indexPath(kFaulty)),
                                       SigningFixture::trustedCommentFor(indexName(kFaulty).toLatin1())));
        break;
    }
    case Fault::Unreadable: {
        const QByteArray text("soraveller-index 1\nnot an index\n");
        rig.server.serve(indexPath(kFaulty), text);
        rig.server.serve(indexSignaturePath(kFaulty),
                         rig.publisher.sign(text, SigningFixture::trustedCommentFor(
                                                      indexName(kFaulty).toLatin1())));
        break;
    }
    }
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestSignedIndices : public QObject
{
    Q_OBJECT

private slots:
    // Indices travel side by side and end in any order; the run still hands them over in order,
    // or names the first update, in order, whose index lacks, and asks for nothing far past it.
    void reportsTheFirstThatLacksInOrder_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("read"); // the index lacking was fetched and verified
        QTest::newRow("every index there") << Fault::None << false;
        QTest::newRow("one missing in the middle") << Fault::Missing << false;
        QTest::newRow("one missing slowly, a later one at once") << Fault::MissingSlowly << false;
        QTest::newRow("one not verifying, the later ones do") << Fault::OtherKey << false;
        QTest::newRow("one verifying but unreadable") << Fault::Unreadable << true;
    }
    void reportsTheFirstThatLacksInOrder()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, read);
        UpdateRig rig;
        IndexedHistory history;
        history.publish(rig, smallHistory());
        plant(fault, rig, history);
        UpdateSource source(rig.transfer, {{rig.server.base()}, rig.services.settings.publicKey},
                            rig.log);

        SignedIndices::Missing missing;
        const auto updates = SignedIndices::fetch(source, 0, kUpdates - 1, &missing);

        const QList<int> asked = indicesAsked(rig.server);
        if (fault == Fault::None) {
            QVERIFY(updates);
            QCOMPARE(updates->size(), kUpdates);
            for (int i = 0; i < kUpdates; ++i) {
                QString why;
                const auto expected = ArchiveIndex::parse(history.served.value(indexPath(i)), &why);
                QVERIFY2(expected, qPrintable(why));
                QCOMPARE(updates->at(i).index, double(i));
                QVERIFY(updates->at(i).archive.entries() == expected->entries());
            }
            QCOMPARE(asked.size(), kUpdates);
            return;
        }
        QVERIFY(!updates);
        QCOMPARE(missing.index, double(kFaulty));
        QCOMPARE(missing.name, indexName(kFaulty));
        QCOMPARE(missing.read, read);
        QVERIFY(!missing.why.isEmpty());
        for (int i = 0; i < kFaulty; ++i)
            QVERIFY2(asked.contains(i), qPrintable(QString::number(i)));
        // Asked for at most the few already on their way when the first that lacks was known.
        for (const int i : asked)
            QVERIFY2(i < kFaulty + 6, qPrintable(QString::number(i)));
    }

    // A first run, before the counter's folder exists, holds the indices it fetched; the next
    // asks for their signatures alone and hands over the same indices.
    void heldFromAFirstRun()
    {
        UpdateRig rig;
        IndexedHistory history;
        history.publish(rig, smallHistory());
        UpdateSource source(rig.transfer, {{rig.server.base()}, rig.services.settings.publicKey},
                            rig.log);
        TempFolder game;
        SignedIndices::Missing missing;

        const auto first = SignedIndices::fetch(source, 0, kUpdates - 1, &missing, game.path());
        QVERIFY2(first, qPrintable(missing.why));
        for (int i = 0; i < kUpdates; ++i)
            QCOMPARE(game.read(QStringLiteral("INIT/Indices/") + indexName(i)),
                     history.served.value(indexPath(i)));
        rig.server.clearLog();
        const auto again = SignedIndices::fetch(source, 0, kUpdates - 1, &missing, game.path());

        QVERIFY2(again, qPrintable(missing.why));
        QCOMPARE(again->size(), kUpdates);
        for (int i = 0; i < kUpdates; ++i)
            QVERIFY(again->at(i).archive.entries() == first->at(i).archive.entries());
        QCOMPARE(rig.server.requests().size(), kUpdates);
        for (const LoopbackHttpServer::Request &request : rig.server.requests())
            QVERIFY2(request.path.endsWith(".minisig"), request.path.constData());
    }

    // The first base stops serving indices part way: each from there on comes from the second,
    // and once the first has given way the files that follow are asked of the second first.
    void aBaseGivesWayPartWay()
    {
        UpdateRig rig;
        IndexedHistory history;
        history.publish(rig, smallHistory());
        LoopbackHttpServer mirror;
        for (auto it = history.served.cbegin(); it != history.served.cend(); ++it)
            mirror.serve(it.key(), it.value());
        for (int i = kFaulty; i < kUpdates; ++i) {
            rig.server.remove(indexPath(i));
            rig.server.remove(indexSignaturePath(i));
        }
        UpdateSource source(rig.transfer,
                            {{rig.server.base(), mirror.base()}, rig.services.settings.publicKey},
                            rig.log);

        SignedIndices::Missing missing;
        const auto updates = SignedIndices::fetch(source, 0, kUpdates - 1, &missing);

        QVERIFY2(updates, qPrintable(missing.why));
        QCOMPARE(updates->size(), kUpdates);
        for (int i = 0; i < kUpdates; ++i) {
            QCOMPARE(updates->at(i).index, double(i));
            const QString by = (i < kFaulty ? rig.server.base() : mirror.base()).chopped(4);
            QCOMPARE(rig.log.matching({indexName(i) + QStringLiteral(": served by ") + by}).size(), 1);
        }
        QCOMPARE(rig.log.matching({indexName(kFaulty) + QStringLiteral(": "), QStringLiteral("gave way")}).size(), 1);
        for (const int i : indicesAsked(rig.server))
            QVERIFY2(i < kFaulty + 6, qPrintable(QString::number(i)));
        for (const int i : indicesAsked(mirror))
            QVERIFY2(i >= kFaulty, qPrintable(QString::number(i)));
    }

    // Through a whole run: an index that lacks in the middle makes the catch-up take whole
    // archives from the first update on, and a repair change nothing, each naming that update
    // and not a later one that was known to lack first.
    void aRunStopsAtTheFirstThatLacks_data()
    {
        QTest::addColumn<bool>("repair");
        QTest::newRow("catch-up") << false;
        QTest::newRow("repair") << true;
    }
    void aRunStopsAtTheFirstThatLacks()
    {
        QFETCH(bool, repair);
        HeadlessRig rig;
        IndexedHistory history;
        history.publish(rig, smallHistory());
        plant(Fault::MissingSlowly, rig, history);
        const QString patch = QStringLiteral("notes.txt");
        if (repair) {
            rig.writeCounter(QByteArray::number(kUpdates));
            rig.folder.write(patch, "damaged");
            rig.run.readCounter();
            rig.run.repairBeforeCheck();
            rig.prompts.answers = {false};
        } else {
            rig.prompts.answers = {true, false};
        }
        rig.run.CheckUpdates();

        const QString archive = ServerLayout::archiveName(kFaulty);
        QCOMPARE(rig.counter(), QByteArray::number(kUpdates));
        for (const LoopbackHttpServer::Request &request : rig.server.requests())
            QVERIFY2(!request.headers.contains("range"), request.path.constData());
        if (repair) {
            QVERIFY2(rig.view.logText().contains(QStringLiteral(
                         "! No se pueden verificar los archivos sin el indice de la actualizacion numero %1")
                                                     .arg(kFaulty + 1)),
                     qPrintable(rig.view.logText()));
            QCOMPARE(rig.log.matching({QStringLiteral("repair: ") + indexName(kFaulty)}).size(), 1);
            QCOMPARE(rig.folder.read(patch), QByteArray("damaged"));
        } else {
            QCOMPARE(rig.log.matching({QStringLiteral("whole archives instead: no index of ") + archive + u' '})
                         .size(),
                     1);
            QCOMPARE(rig.folder.read(patch), "patch " + QByteArray::number(kUpdates - 1));
        }
    }
};

QTEST_GUILESS_MAIN(TestSignedIndices)
#include "test_signedindices.moc"
