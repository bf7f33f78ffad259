#include "source/ServerLayout.h"
#include "source/UpdateSource.h"
#include "support/HeadlessRig.h"
#include "support/PseudoRandom.h"
#include "support/ZipFixture.h"

#include <QTest>

namespace {

// What the first of two bases does wrong; the second serves every file well.
enum class FirstBase {
    Refuses,          // nobody listens there
    ErrorStatus,      // 503 for update 2's archive
    Stalls,           // update 2's archive stops after a few bytes, the connection kept open
    AlteredArchive,   // update 2's archive has other bytes than its signature covers
    MissingSignature, // update 2's signature answers 404
};

// Update i's archive, large enough to be cut in the middle of a download.
QByteArray bigArchive(int i)
{
    return ZipFixture::build({ZipFixture::file("data/pack" + QByteArray::number(i) + ".dat",
                                               pseudoRandom(256 * 1024, char(i + 1)))});
}

void publishOn(LoopbackHttpServer &server, SigningFixture &publisher, int i,
               LoopbackHttpServer::Response response, const QByteArray &signedBytes = {})
{
    const QString name = ServerLayout::archiveName(i);
    server.serve(UpdateRig::serverPath(name), response);
    server.serve(UpdateRig::serverPath(ServerLayout::signatureName(name)),
                 publisher.sign(signedBytes.isEmpty() ? response.body : signedBytes,
                                SigningFixture::trustedCommentFor(name.toLatin1())));
}

LoopbackHttpServer::Response body(const QByteArray &bytes)
{
    LoopbackHttpServer::Response response;
    response.body = bytes;
    return response;
}

// The second base, serving updates 0 and 1 and a count of 2.
struct Mirror
{
    explicit Mirror(UpdateRig &rig)
    {
        for (int i = 0; i < 2; ++i)
            publishOn(server, rig.publisher, i, body(bigArchive(i)));
        server.serve("/au/Num.txt", "2");
    }
    LoopbackHttpServer server;
};

} // namespace

Q_DECLARE_METATYPE(FirstBase)

class TestUpdateSource : public QObject
{
    Q_OBJECT

private slots:
    // A base that refuses, errs, stalls or serves what does not verify gives way, for that
    // file, to the next base; the player installs everything as from one good server.
    void aFailingBaseGivesWay_data()
    {
        QTest::addColumn<FirstBase>("fault");
        QTest::addColumn<QString>("why"); // in the log line that says the base gave way
        QTest::newRow("refused connection") << FirstBase::Refuses << QString();
        QTest::newRow("error status") << FirstBase::ErrorStatus << QStringLiteral("503");
        QTest::newRow("stall") << FirstBase::Stalls << QString();
        QTest::newRow("altered archive") << FirstBase::AlteredArchive << QString();
        QTest::newRow("missing signature") << FirstBase::MissingSignature << QString();
    }
    void aFailingBaseGivesWay()
    {
        QFETCH(FirstBase, fault);
        QFETCH(QString, why);
        HeadlessRig rig;
        Mirror mirror(rig);
        publishOn(rig.server, rig.publisher, 0, body(bigArchive(0)));
        LoopbackHttpServer::Response second = body(bigArchive(1));
        QByteArray signedBytes;
        if (fault == FirstBase::ErrorStatus)
            second.status = 503;
        if (fault == FirstBase::Stalls)
            second.stallAfter = 4096;
        if (fault == FirstBase::AlteredArchive) {
            signedBytes = second.body;
            second.body[second.body.size() / 2] ^= 0x20;
        }
        publishOn(rig.server, rig.publisher, 1, second, signedBytes);
        if (fault == FirstBase::MissingSignature)
            rig.server.remove("/au/ACTUALIZACION1.zip.minisig");
        rig.serveCount("2");
        const QString first = fault == FirstBase::Refuses ? QStringLiteral("http://127.0.0.1:1/au/")
                                                          : rig.server.base();
        rig.services.settings.bases = {first, mirror.server.base()};
        rig.prompts.answers = {true, false};

        rig.run.CheckUpdates();

        QCOMPARE(rig.counter(), QByteArray("2"));
        QCOMPARE(rig.folder.read(QStringLiteral("data/pack1.dat")), pseudoRandom(256 * 1024, 2));
        // No box: a base that served something else is the operator's problem, not the player's.
        QCOMPARE(rig.prompts.titles().size(), 2);
        const QStringList gaveWay =
            rig.log.matching({QStringLiteral("ACTUALIZACION1.zip:"), QStringLiteral("gave way")});
        QVERIFY2(!gaveWay.isEmpty(), qPrintable(rig.log.lines.join(u'\n')));
        QVERIFY(gaveWay.first().contains(why));
        QVERIFY(!rig.log.matching({QStringLiteral("ACTUALIZACION1.zip: served by"),
                                   mirror.server.base().chopped(4)})
                     .isEmpty());
        QVERIFY(!rig.folder.exists(QStringLiteral("ACTUALIZACION1.zip.part")));
    }

    // A download cut short on one base resumes on the next only under the same validator;
    // under another, the file starts over there, and bytes of the first never mix in.
    void resumeAcrossBases_data()
    {
        QTest::addColumn<bool>("sameValidator");
        QTest::newRow("same validator: resumed") << true;
        QTest::newRow("other validator: started over") << false;
    }
    void resumeAcrossBases()
    {
        QFETCH(bool, sameValidator);
        HeadlessRig rig;
        LoopbackHttpServer mirror;
        const QByteArray genuine = bigArchive(0);
        LoopbackHttpServer::Response cut = body(genuine);
        cut.etag = "\"v1\"";
        cut.dropAfter = 100 * 1024;
        if (!sameValidator) // another file under another validator: must never be resumed
            cut.body = bigArchive(7);
        publishOn(rig.server, rig.publisher, 0, cut, genuine);
        LoopbackHttpServer::Response whole = body(genuine);
        whole.etag = sameValidator ? "\"v1\"" : "\"v2\"";
        publishOn(mirror, rig.publisher, 0, whole);
        rig.serveCount("1");
        rig.services.settings.bases = {rig.server.base(), mirror.base()};
        rig.prompts.answers = {true, false};

        rig.run.CheckUpdates();

        QCOMPARE(rig.counter(), QByteArray("1"));
        QCOMPARE(rig.folder.read(QStringLiteral("data/pack0.dat")), pseudoRandom(256 * 1024, 1));
        const auto archiveRequests = [&mirror] {
            QList<LoopbackHttpServer::Request> found;
            for (const auto &request : mirror.requests())
                if (request.path == "/au/ACTUALIZACION0.zip")
                    found << request;
            return found;
        }();
        QCOMPARE(archiveRequests.size(), 1);
        // The .part's validator travels with it: the mirror decides whether it still holds.
        QCOMPARE(archiveRequests.first().headers.value("if-range"), QByteArray("\"v1\""));
        QVERIFY(archiveRequests.first().headers.value("range").startsWith("bytes="));
    }

    // Any other signed file of the server: its signature must cover it under its own name, or
    // the next base is asked.
    void signedFileComesOnlyAuthentic()
    {
        UpdateRig rig;
        LoopbackHttpServer mirror;
        const QByteArray genuine("indice genuino");
        const auto trusted = SigningFixture::trustedCommentFor("lista.idx");
        rig.server.serve("/au/lista.idx", QByteArray("indice alterado"));
        rig.server.serve("/au/lista.idx.minisig", rig.publisher.sign(genuine, trusted));
        mirror.serve("/au/lista.idx", genuine);
        mirror.serve("/au/lista.idx.minisig", rig.publisher.sign(genuine, trusted));
        UpdateSource source(rig.transfer,
                            {{rig.server.base(), mirror.base()}, rig.services.settings.publicKey},
                            rig.log);
        const FetchResult fetched = source.signedFile(QStringLiteral("lista.idx"), 1024);
        QVERIFY(fetched.outcome.ok());
        QCOMPARE(fetched.body, genuine);

        // A genuine signature made for another name proves nothing about this one.
        mirror.serve("/au/otra.idx", genuine);
        mirror.serve("/au/otra.idx.minisig", rig.publisher.sign(genuine, trusted));
        UpdateSource single(rig.transfer, {{mirror.base()}, rig.services.settings.publicKey});
        const FetchResult other = single.signedFile(QStringLiteral("otra.idx"), 1024);
        QCOMPARE(other.outcome.kind, ErrorKind::Signature);
        QVERIFY(other.body.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpdateSource)
#include "test_updatesource.moc"
