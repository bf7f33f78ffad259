/*
 * Runs real downloads against a loopback HTTP server and checks what reaches the disk, the view
 * and the server's log. Most tests go through download(), which wires an ArchiveDownload to a
 * RunModel and a DownloadProgress over a fake view, starts it and waits for its result. The data
 * slots supply the rows, and each test builds its own server and folder, so only the network
 * manager and the default Transfer are shared. Bodies come from pseudoRandom(), which gives the
 * same bytes for the same arguments, so expected content can be made again instead of kept.
 */
#include "net/ArchiveDownload.h"
#include "net/Transfer.h"
#include "support/FakeView.h"
#include "support/LoopbackHttpServer.h"
#include "support/PseudoRandom.h"
#include "support/SigningFixture.h"
#include "support/TempFolder.h"
#include "update/DownloadProgress.h"
#include "update/RunModel.h"
#include "util/Platform.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// What holds a body back in the bounds table.
enum class Bound { Size, Space, Speed, SlowAverage, Encoding };
// What stands at the download's own places before it starts.
enum class Planted { BeyondBound, WholeArchive, LinksOutside, OtherCase };

// The file name is also the last segment of kPath; download() derives the saved name from the
// path, and the checks look for kName, so the two must change together.
const QString kName = QStringLiteral("ACTUALIZACION3.zip");
const QByteArray kPath = "/au/ACTUALIZACION3.zip";

} // namespace

// QFETCH and addColumn carry values through QVariant, which needs these types declared, and the
// macro has to stand at global scope.
Q_DECLARE_METATYPE(Bound)
Q_DECLARE_METATYPE(Planted)
Q_DECLARE_METATYPE(ErrorKind)

class TestArchiveDownload : public QObject
{
    Q_OBJECT

    QNetworkAccessManager m_network;
    // Both limits are far below the 15 s that the tests wait, so a silent server ends a run
    // through the transfer's own timeout and not through the test giving up.
    Transfer m_transfer{m_network, {std::chrono::milliseconds(5000), std::chrono::milliseconds(400)}};

    // Runs one download to its end and returns its outcome. Without a transfer it uses m_transfer,
    // and maxSize goes to limitSize() as given; with the default of -1, a body of over 1 MiB still
    // passes in sizes(). When digest is given it receives the hash from the result, also after a
    // failure.
    Outcome download(LoopbackHttpServer &server, FakeView &view, const TempFolder &folder,
                     const QByteArray &path = kPath, QByteArray *digest = nullptr,
                     Transfer *transfer = nullptr, qint64 maxSize = -1)
    {
        // Declared first so that it is destroyed last: context goes before it and takes the
        // finished connection along, so no late signal can write to a result that no longer
        // exists.
        const std::unique_ptr<ArchiveDownload> owned =
            (transfer ? *transfer : m_transfer)
                .archive(server.url(QString::fromLatin1(path)), folder.path(),
                         QString::fromLatin1(path.mid(path.lastIndexOf('/') + 1)));
        ArchiveDownload *d = owned.get();
        d->limitSize(maxSize);
        RunModel model(view);
        DownloadProgress progress(model, view);
        QObject context;
        d->observe(progress, &context);
        DownloadResult result;
        // Stands until finished replaces it, so a run that never ends comes back as a failure with
        // a telling message.
        result.outcome = Outcome::failure(ErrorKind::Network, QStringLiteral("never ended"));
        // Connected before start(), which may already end the run, and before the spy, so result
        // is filled by the time the spy's wait returns.
        QObject::connect(d, &ArchiveDownload::finished, &context,
                         [&result](const DownloadResult &ended) { result = ended; });
        QSignalSpy finished(d, &ArchiveDownload::finished);
        d->start();
        // A run that ended inside start() has already sent its signal; waiting for another would
        // only use up the 15 s.
        if (d->isRunning())
            finished.wait(15000);
        if (digest)
            *digest = result.blake2b;
        return result.outcome;
    }

private slots:
    void sizes_data()
    {
        // The caption counts kilobytes and cuts the fraction, while pieces are blocks of 1024
        // bytes with a started one counted whole. For 3000 bytes that is 2.93, shown as 2, against
        // 3 pieces. The expected fills fit 208 * (pieces - 1) / kilobytes: 2048 gives 208 * 1 / 2
        // = 104, and 3000 gives 208 * 2 / 2 = 208. Zero kilobytes must give an empty bar and no
        // division by zero.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("kilobytes");
        QTest::addColumn<QString>("pieces");
        QTest::addColumn<double>("fill");
        QTest::newRow("empty") << qint64(0) << "0" << "0" << 0.0;
        QTest::newRow("one byte") << qint64(1) << "0" << "1" << 0.0;
        QTest::newRow("1018 rounds down") << qint64(1018) << "0" << "1" << 0.0;
        QTest::newRow("1019 rounds up") << qint64(1019) << "1" << "1" << 0.0;
        QTest::newRow("one whole piece") << qint64(1024) << "1" << "1" << 0.0;
        QTest::newRow("2048 ends at half") << qint64(2048) << "2" << "2" << 104.0;
        QTest::newRow("3000 shows 3 of 2") << qint64(3000) << "2" << "3" << 208.0;
        QTest::newRow("1 MiB + 1") << qint64(1048577) << "1024" << "1025" << 208.0;
    }
    void sizes()
    {
        QFETCH(qint64, size);
        QFETCH(QString, kilobytes);
        QFETCH(QString, pieces);
        QFETCH(double, fill);
        LoopbackHttpServer server;
        const QByteArray body = pseudoRandom(size);
        server.serve(kPath, body);
        FakeView view;
        TempFolder folder;
        folder.write(kName, pseudoRandom(int(size) + 5000, 'q')); // an older, longer file of the same name

        const Outcome outcome = download(server, view, folder);
        QVERIFY2(outcome.ok(), qPrintable(outcome.message));
        QCOMPARE(view.caption(Caption::TamanoTotal), kilobytes);
        QCOMPARE(view.caption(Caption::Vamos), pieces);
        QCOMPARE(view.fillWidth(), fill);
        // The first value shown must be zero, so the display starts from nothing and does not jump
        // straight to the first piece.
        QCOMPARE(view.history(Caption::Vamos).value(0), QStringLiteral("0"));
        QCOMPARE(view.fillHistory().value(0), 0.0);
        // The older file was 5000 bytes longer, so a tail left over from writing on top of it
        // would show here; the listing then proves that no .part or validator stayed behind.
        QCOMPARE(folder.read(kName), body);
        QCOMPARE(folder.listing(), QStringList{kName});
    }

    // The expected captions fit a size rounded to two decimals first and cut to its whole part
    // after. 1018 / 1024 is 0.994, which becomes 0.99 and shows 0; 1019 / 1024 is 0.995, which
    // becomes 1.00 and shows 1. Plain rounding would turn 976.56 into 977 instead of 976.
    void kilobyteCaption_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("caption");
        QTest::newRow("1018") << 1018.0 << "0";
        QTest::newRow("1019") << 1019.0 << "1";
        QTest::newRow("2048") << 2048.0 << "2";
        QTest::newRow("1,000,000") << 1000000.0 << "976";
        QTest::newRow("no header") << 0.0 << "0";
    }
    void kilobyteCaption()
    {
        QFETCH(double, size);
        QFETCH(QString, caption);
        QCOMPARE(RunModel::kilobyteCaption(size), caption);
    }

    void digestOfSavedArchive()
    {
        LoopbackHttpServer server;
        // Not a multiple of 1024: 292 whole pieces and 992 bytes more, so the hash is right only
        // if the last, partial piece is fed to it as well.
        const QByteArray body = pseudoRandom(300000);
        server.serve(kPath, body);
        FakeView view;
        TempFolder folder;
        QByteArray digest;
        QVERIFY(download(server, view, folder, kPath, &digest).ok());
        QCOMPARE(digest, SigningFixture::blake2b(body));
    }

    // The kinds tell a refusal from a broken transfer. An error status leaves nothing on disk,
    // while a body that breaks off, stalls or ends early keeps its .part for a later run to
    // resume.
    void serverBehaviours_data()
    {
        QTest::addColumn<LoopbackHttpServer::Response>("response");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<bool>("partKept");
        const QByteArray body = pseudoRandom(5000);
        LoopbackHttpServer::Response chunked;
        chunked.body = body;
        chunked.sendLength = false;
        QTest::newRow("no Content-length") << chunked << true << ErrorKind::None << false;
        // A length that is not a whole number counts as none: the body runs to the close.
        for (const QByteArray &length : {QByteArray("unknown"), QByteArray("12abc")}) {
            LoopbackHttpServer::Response odd = chunked;
            // "12abc" is the telling case: a parser that stops at the first letter would read 12
            // and take the 5000-byte body for one of 12 bytes.
            odd.headers.append(qMakePair(QByteArray("Content-Length"), length));
            QTest::newRow("Content-Length: " + length) << odd << true << ErrorKind::None
                                                       << false;
        }
        LoopbackHttpServer::Response notFound;
        notFound.status = 404;
        notFound.body = "404 Not Found";
        QTest::newRow("404") << notFound << false << ErrorKind::HttpStatus << false;
        // Copied from the 404 response, so only the status differs and the error body is there
        // too.
        LoopbackHttpServer::Response serverError = notFound;
        serverError.status = 500;
        QTest::newRow("500") << serverError << false << ErrorKind::HttpStatus << false;
        LoopbackHttpServer::Response dropped;
        dropped.body = body;
        dropped.dropAfter = 3000;
        QTest::newRow("dropped mid-body") << dropped << false << ErrorKind::Network << true;
        LoopbackHttpServer::Response stalled;
        stalled.body = body;
        stalled.stallAfter = 2500;
        QTest::newRow("stalled") << stalled << false << ErrorKind::Timeout << true;
        LoopbackHttpServer::Response shortBody;
        shortBody.body = body;
        // The server promises 9000 bytes and sends 5000, so an orderly close must still count as a
        // broken transfer.
        shortBody.declaredLength = 9000;
        QTest::newRow("shorter than its length") << shortBody << false << ErrorKind::Network
                                                 << true;
    }
    void serverBehaviours()
    {
        QFETCH(LoopbackHttpServer::Response, response);
        QFETCH(bool, succeeds);
        QFETCH(ErrorKind, kind);
        QFETCH(bool, partKept);
        LoopbackHttpServer server;
        server.serve(kPath, response);
        FakeView view;
        TempFolder folder;
        const Outcome outcome = download(server, view, folder);
        QCOMPARE(outcome.ok(), succeeds);
        QCOMPARE(outcome.kind, kind);
        // The archive's own name appears only on success; until then the bytes are under .part, so
        // a file called kName is never a partial one.
        QCOMPARE(folder.exists(kName), succeeds);
        QCOMPARE(folder.exists(kName + QStringLiteral(".part")), partKept);
        if (succeeds)
            QCOMPARE(folder.read(kName), response.body);
        if (!succeeds && !partKept) // a refused response leaves the progress alone
            QCOMPARE(view.history(Caption::Vamos), QList<QString>());
    }

    // A body the disk or the bound cannot take is stopped before it fills the disk, and its .part
    // goes with it; a trickle is stopped like a stall; a compressed body is not taken.
    void bounds_data()
    {
        // The size and space bounds come in two forms: with an announced length the run can be
        // refused on the header alone, without one only by counting what arrives. Timeouts keep
        // the .part because the bytes received are still good; the other failures must leave none.
        QTest::addColumn<Bound>("bound");
        QTest::addColumn<bool>("announced"); // the response gives its length
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<bool>("partKept");
        QTest::newRow("endless body past the size bound")
            << Bound::Size << false << ErrorKind::Archive << false;
        QTest::newRow("announced length past the size bound")
            << Bound::Size << true << ErrorKind::Archive << false;
        QTest::newRow("body that would eat the reserved space")
            << Bound::Space << false << ErrorKind::Disk << false;
        QTest::newRow("announced length larger than the free space")
            << Bound::Space << true << ErrorKind::Disk << false;
        QTest::newRow("trickle below the least speed")
            << Bound::Speed << false << ErrorKind::Timeout << true;
        QTest::newRow("bursts that bring 1 KiB a window but less than 1 KiB/s")
            << Bound::SlowAverage << false << ErrorKind::Timeout << true;
        QTest::newRow("compressed body") << Bound::Encoding << true << ErrorKind::HttpStatus
                                         << false;
    }
    void bounds()
    {
        QFETCH(Bound, bound);
        QFETCH(bool, announced);
        QFETCH(ErrorKind, kind);
        QFETCH(bool, partKept);
        TempFolder folder;
        LoopbackHttpServer server;
        LoopbackHttpServer::Response response;
        // 8 MiB for the space rows, so the body is well past the 1 MiB left to it, and 300 KiB
        // elsewhere, three times the 100 KiB size bound. The two speed cases put a smaller body in
        // its place.
        response.body = pseudoRandom(bound == Bound::Space ? 8 << 20 : 300 * 1024);
        response.sendLength = announced;
        TransferLimits limits{std::chrono::milliseconds(5000), std::chrono::milliseconds(3000)};
        qint64 maxSize = -1;
        switch (bound) {
        case Bound::Size:
            maxSize = 100 * 1024;
            break;
        case Bound::Space: // leaves the download 1 MiB of an 8 MiB body
            // Measured at run time, because the free space differs by machine; everything but 1
            // MiB of it is declared reserved, so no disk has to be filled for the test.
            limits.reservedSpace = Platform::freeSpace(folder.path()) - (1 << 20);
            break;
        case Bound::Speed: // bytes keep coming, so the no-byte limit never trips
            // 16 bytes every 200 ms make 80 B/s, about 96 bytes in a 1200 ms window against the
            // 1024 B/s asked for. The whole body would take 50 s, so the run cannot finish before
            // the limit acts.
            response.body = pseudoRandom(4000);
            response.chunkSize = 16;
            response.chunkDelayMs = 200;
            limits.lowSpeedRate = 1024;
            limits.lowSpeedWindow = std::chrono::milliseconds(1200);
            break;
        case Bound::SlowAverage: // 640 B/s: 1920 bytes in each 3 s window
            // 1920 bytes a window is more than 1 KiB, so a check for 1 KiB per window would let
            // this pass; only an average over the window's 3 s catches it. The body lasts over 9
            // s, enough for several windows, and lowSpeedRate keeps its default.
            response.body = pseudoRandom(6000);
            response.chunkSize = 64;
            response.chunkDelayMs = 100;
            limits.lowSpeedWindow = std::chrono::milliseconds(3000);
            break;
        case Bound::Encoding:
            // Only the header claims gzip; the body stays random bytes, so the refusal has to come
            // from the header.
            response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
            break;
        }
        server.serve(kPath, response);
        // Built after the switch, since the limits must be complete when the transfer receives
        // them.
        Transfer transfer(m_network, limits);
        FakeView view;
        const Outcome outcome = download(server, view, folder, kPath, nullptr, &transfer, maxSize);
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.kind, kind);
        QVERIFY(!folder.exists(kName));
        QCOMPARE(folder.exists(kName + QStringLiteral(".part")), partKept);
        if (!partKept)
            QVERIFY(!folder.exists(kName + QStringLiteral(".part.validator")));
        // Every archive is asked for as it is stored.
        QCOMPARE(server.requests().value(0).headers.value("accept-encoding"), QByteArray("identity"));
    }

    // A body beyond the configured bound waits while a signed size may still lift it: read no
    // further than the bound meanwhile, then taken whole once lifted, or failed and gone when
    // the bound stands.
    void awaitedSignedSize_data()
    {
        // The two columns are independent, so the four rows cover both ways of meeting the bound
        // with both answers.
        QTest::addColumn<bool>("announced"); // the response gives its length
        QTest::addColumn<bool>("lifted");    // the signed size comes, else the bound stands
        QTest::newRow("announced past the bound, lifted") << true << true;
        QTest::newRow("no length, reaches the bound, lifted") << false << true;
        QTest::newRow("announced past the bound, bound kept") << true << false;
        QTest::newRow("no length, reaches the bound, bound kept") << false << false;
    }
    // Drives the ArchiveDownload directly instead of through download(), because limitSize() or
    // keepBound() has to be called in the middle of the run.
    void awaitedSignedSize()
    {
        QFETCH(bool, announced);
        QFETCH(bool, lifted);
        LoopbackHttpServer server;
        LoopbackHttpServer::Response response;
        // 2 MiB against a bound of 64 KiB, so a download that failed to pause would pass the bound
        // by a wide margin before the answer comes.
        response.body = pseudoRandom(2 << 20);
        response.sendLength = announced;
        server.serve(kPath, response);
        TempFolder folder;
        const qint64 bound = 64 * 1024;
        const std::unique_ptr<ArchiveDownload> d =
            m_transfer.archive(server.url(QString::fromLatin1(kPath)), folder.path(),
                               QStringLiteral("ACTUALIZACION3.zip"));
        d->limitSize(bound);
        // Turns the bound just set from an end into a pause; the run then rests there until
        // limitSize() raises it or keepBound() confirms it.
        d->awaitSignedSize();
        qint64 mostSaved = 0;
        QObject context;
        // Keeps the highest count reported, so a later, lower one could not hide that the bound
        // was passed.
        connect(d.get(), &ArchiveDownload::progressed, &context,
                [&mostSaved](qint64 received) { mostSaved = std::max(mostSaved, received); });
        // -1 means that the timer never fired. The check after the run asks for at least 0, so a
        // body that never started cannot pass for one that waited.
        qint64 savedWhileWaiting = -1;
        // The signature's answer comes a while after the body begins, as over the network.
        connect(d.get(), &ArchiveDownload::bodyStarted, &context, [&] {
            QTimer::singleShot(300, &context, [&] {
                // Read before the answer is given, since from the next statement on the count may
                // rightly grow past the bound.
                savedWhileWaiting = mostSaved;
                if (lifted)
                    d->limitSize(response.body.size());
                else
                    d->keepBound();
            });
        });
        DownloadResult result;
        connect(d.get(), &ArchiveDownload::finished, &context,
                [&result](const DownloadResult &ended) { result = ended; });
        QSignalSpy finished(d.get(), &ArchiveDownload::finished);
        d->start();
        QVERIFY(finished.wait(15000));
        QVERIFY2(savedWhileWaiting >= 0 && savedWhileWaiting <= bound,
                 qPrintable(QString::number(savedWhileWaiting)));
        QCOMPARE(result.outcome.ok(), lifted);
        if (lifted) {
            QCOMPARE(folder.read(kName), response.body);
        } else {
            QCOMPARE(result.outcome.kind, ErrorKind::Archive);
            // Neither the archive nor its .part or validator may remain once the bound stands.
            QCOMPARE(folder.listing(), QStringList());
        }
    }

    // What an earlier run, a copy from Windows or an attacker left at the download's own places.
    // Only whole pieces of our own .part, under its validator and within the bound, are resumed;
    // nothing outside the folder is written, and nothing read from outside goes to the server.
    void plantedPart_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<QByteArray>("range"); // the range asked for; empty: none
        // A .part of 4096 bytes is four whole pieces, hence the range from 4096. An empty range
        // means that the planted file was not used and the archive was asked for from its first
        // byte.
        QTest::newRow("beyond the bound: discarded") << Planted::BeyondBound << QByteArray();
        QTest::newRow("the whole archive: starts over")
            << Planted::WholeArchive << QByteArray("bytes=4096-");
        QTest::newRow("links to files outside") << Planted::LinksOutside << QByteArray();
        QTest::newRow("another case, as from Windows")
            << Planted::OtherCase << QByteArray("bytes=4096-");
    }
    void plantedPart()
    {
        QFETCH(Planted, planted);
        QFETCH(QByteArray, range);
        LoopbackHttpServer server;
        LoopbackHttpServer::Response response;
        // For the whole-archive row the body is as long as the planted .part, so the range asked
        // for begins where the body ends and brings nothing; the run must still deliver the
        // complete file. In the other rows 6000 bytes leave 1904 to fetch after a resume.
        response.body = pseudoRandom(planted == Planted::WholeArchive ? 4096 : 6000);
        response.etag = "\"v1\"";
        server.serve(kPath, response);
        TempFolder folder;
        TempFolder outside;
        const QString part = kName + QStringLiteral(".part");
        const QString validator = kName + QStringLiteral(".part.validator");
        qint64 bound = -1;
        switch (planted) {
        case Planted::BeyondBound:
            folder.write(part, pseudoRandom(8192));
            folder.write(validator, "\"v1\"");
            // The planted 8192 bytes exceed this bound while the server's 6000 just meet it, so
            // the run succeeds only if the old .part is thrown away.
            bound = 6000;
            break;
        case Planted::WholeArchive:
            folder.write(part, response.body);
            folder.write(validator, "\"v1\"");
            break;
        case Planted::LinksOutside:
            // Both links lead to files that look usable: the second holds the very etag the server
            // sends, so following it would yield a validator that matches.
            outside.write(QStringLiteral("victim"), "precious bytes");
            outside.write(QStringLiteral("secret"), "\"v1\"");
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim")), folder.filePath(part)));
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret")),
                                folder.filePath(validator)));
            break;
        case Planted::OtherCase:
            // Three spellings, none of them equal to kName. The parts must be found and resumed in
            // spite of their case, and the listing below requires that none of the three is left
            // beside the new archive.
            folder.write(QStringLiteral("actualizacion3.zip.part"), response.body.left(4096));
            folder.write(QStringLiteral("Actualizacion3.zip.part.validator"), "\"v1\"");
            folder.write(QStringLiteral("actualizacion3.ZIP"), "an older archive");
            break;
        }
        FakeView view;
        const Outcome outcome = download(server, view, folder, kPath, nullptr, nullptr, bound);
        QVERIFY2(outcome.ok(), qPrintable(outcome.message));
        QCOMPARE(folder.read(kName), response.body);
        QCOMPARE(folder.listing(), QStringList{kName});
        // The first request shows what was made of the planted files; a run that starts over may
        // send more after it.
        const auto headers = server.requests().value(0).headers;
        // A header that was not sent reads as an empty array, which compares equal to the empty
        // range of the rows that expect none.
        QCOMPARE(headers.value("range"), range);
        if (range.isEmpty())
            QVERIFY(!headers.contains("if-range"));
        // The links may be removed, but their targets must keep their content: nothing was written
        // or cut short through them.
        if (planted == Planted::LinksOutside) {
            QCOMPARE(outside.read(QStringLiteral("victim")), QByteArray("precious bytes"));
            QCOMPARE(outside.read(QStringLiteral("secret")), QByteArray("\"v1\""));
        }
    }

    void redirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("reason"); // what the failure names; empty: it succeeds
        // A placeholder, since the server's address is known only once the test has started it.
        QTest::newRow("absolute") << QByteArray("ABSOLUTE") << QString();
        // Resolved against /au/ACTUALIZACION3.zip, this leads to /mirror/a.zip, where the final
        // response waits.
        QTest::newRow("relative") << QByteArray("../mirror/a.zip") << QString();
        // The location is the requested path itself, so each answer leads back to the same
        // redirect until the client gives up.
        QTest::newRow("loop") << kPath << QStringLiteral("Demasiadas redirecciones");
        QTest::newRow("to a file: address")
            << QByteArray("file:///etc/passwd")
            << QStringLiteral("no es http ni https: file:///etc/passwd");
    }
    void redirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(QString, reason);
        LoopbackHttpServer server;
        if (location == "ABSOLUTE")
            location = server.url(QStringLiteral("/mirror/a.zip")).toEncoded();
        server.redirect(kPath, location);
        LoopbackHttpServer::Response response;
        response.body = pseudoRandom(4000);
        response.etag = "\"m1\"";
        server.serve("/mirror/a.zip", response);
        FakeView view;
        TempFolder folder;
        const Outcome outcome = download(server, view, folder);
        QCOMPARE(outcome.ok(), reason.isEmpty());
        if (reason.isEmpty()) { // saved under the requested name, sized by the final response alone
            QCOMPARE(folder.read(kName), pseudoRandom(4000));
            QCOMPARE(view.caption(Caption::TamanoTotal), QStringLiteral("3")); // 3.91 KB
        } else {
            QVERIFY2(outcome.message.contains(reason), qPrintable(outcome.message));
            // The loop has to end by a limit on redirects, after a handful of requests, and not by
            // running until a timeout.
            QVERIFY(server.requests().size() <= 12);
        }
    }

    void resume_data()
    {
        // Each row makes the same first run, so the second request is the same too; what differs
        // is the server's answer, which decides between appending and starting over.
        QTest::addColumn<QByteArray>("secondEtag");
        QTest::addColumn<char>("secondSeed");
        QTest::newRow("206 appends") << QByteArray("\"v1\"") << char(0);
        // The body is unchanged here, so only the missing etag sets this row apart from the one
        // that appends.
        QTest::newRow("no ranges: 200 starts over") << QByteArray() << char(0);
        // Another seed gives other bytes, so appending to the old .part would leave a mixture that
        // both the content and the digest checks would catch.
        QTest::newRow("changed on server: 200 starts over") << QByteArray("\"v2\"") << 'k';
    }
    void resume()
    {
        QFETCH(QByteArray, secondEtag);
        QFETCH(char, secondSeed);
        LoopbackHttpServer server;
        LoopbackHttpServer::Response first;
        first.body = pseudoRandom(10000);
        first.etag = "\"v1\"";
        first.dropAfter = 5000;
        server.serve(kPath, first);
        FakeView view;
        TempFolder folder;
        QVERIFY(!download(server, view, folder).ok());
        // Of the 5000 bytes sent before the drop, four whole pieces of 1024 are kept and the other
        // 904 are discarded, so a resume starts at a piece boundary.
        QCOMPARE(folder.read(kName + QStringLiteral(".part")), first.body.left(4096));

        LoopbackHttpServer::Response second;
        second.body = pseudoRandom(10000, secondSeed);
        second.etag = secondEtag;
        server.serve(kPath, second);
        // Removes the first run's request, so that value(0) below is the second run's.
        server.clearLog();
        QByteArray digest;
        const Outcome outcome = download(server, view, folder, kPath, &digest);
        QVERIFY2(outcome.ok(), qPrintable(outcome.message));
        QCOMPARE(folder.read(kName), second.body);
        QCOMPARE(digest, SigningFixture::blake2b(second.body)); // the resumed bytes are hashed too
        QCOMPARE(folder.listing(), QStringList{kName});
        QCOMPARE(server.requests().value(0).headers.value("range"), QByteArray("bytes=4096-"));
        // The stored validator goes along with the range, so a server whose file has changed
        // answers with the whole new body and not with a piece of it.
        QCOMPARE(server.requests().value(0).headers.value("if-range"), QByteArray("\"v1\""));
        // The progress covers the whole archive and not just what this run fetched: 10000 bytes
        // are ten pieces, four of them perhaps already on disk. The remaining 5904 bytes alone
        // would show a size of 5 instead of 9.
        QCOMPARE(view.caption(Caption::Vamos), QStringLiteral("10"));
        QCOMPARE(view.caption(Caption::TamanoTotal), QStringLiteral("9")); // 9.77 KB
    }

    // A folder in the place of the .part makes the open fail whatever rights the user has; taking
    // away write permission would not stop an administrator account.
    void unwritableFolder()
    {
        LoopbackHttpServer server;
        server.serve(kPath, pseudoRandom(3000));
        TempFolder folder;
        QDir(folder.path()).mkpath(kName + QStringLiteral(".part")); // cannot be opened as a file
        FakeView view;
        const Outcome outcome = download(server, view, folder);
        QCOMPARE(outcome.kind, ErrorKind::Disk);
        QVERIFY(!folder.exists(kName));
    }
};

// An application without a GUI is enough, since FakeView takes the window's place and the network
// needs only an event loop. The moc file is included below because the Q_OBJECT class is defined
// in a source file.
QTEST_GUILESS_MAIN(TestArchiveDownload)

#include "test_archivedownload.moc"
