#include "IndexWriter.h"
#include "formats/ArchiveIndex.h"
#include "net/Transfer.h"
#include "source/ServerLayout.h"
#include "source/UpdateSource.h"
#include "support/LoopbackHttpServer.h"
#include "support/PseudoRandom.h"
#include "support/SigningFixture.h"
#include "support/TempFolder.h"
#include "support/ZipFixture.h"

#include <QNetworkAccessManager>
#include <QTest>

namespace {

// An index written by hand, so that each hostile row below is one small change to it.
ArchiveIndex handMade()
{
    ArchiveIndex::Entry a;
    a.storedName = "data/a.txt";
    a.offset = 0;
    a.length = 100;
    a.compressedSize = a.size = 10;
    a.crc = 0xabcd;
    a.mode = 0644;
    a.spanHash = QByteArray(ArchiveIndex::kEntryHashBytes, '\x11');
    a.contentHash = QByteArray(ArchiveIndex::kEntryHashBytes, '\x22');
    ArchiveIndex::Entry b = a;
    b.storedName = "data/b c.txt";
    b.offset = 100;
    b.length = 200;
    b.method = 8;
    b.compressedSize = 50;
    b.size = 80;
    b.crc = 0xdeadbeef;
    b.mode = ArchiveIndex::kNoMode;
    return ArchiveIndex(400, QByteArray(ArchiveIndex::kArchiveHashBytes, '\x33'), {a, b});
}

// How the index of update 0 is served.
enum class Served {
    AsSigned,             // its own index, signed by the publisher for its own name
    OtherKey,             // its own index, signed by another key
    OtherArchivesIndex,   // update 1's index with its signature, in update 0's place
    SpansOfOtherArchive,  // update 1's index, signed by the publisher for update 0's name
    ArchiveAlteredOnDisk, // its own index, but the archive it is checked against has changed
};

} // namespace

Q_DECLARE_METATYPE(Served)

class TestArchiveIndex : public QObject
{
    Q_OBJECT

private slots:
    // Any change to a valid index is a refusal, never another index: what was signed is the
    // only reading there is.
    void parseIsStrict_data()
    {
        QTest::addColumn<QByteArray>("from"); // in the hand-made text; "*" for the whole text
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("valid");
        const QByteArray hash64(128, '3');
        QTest::newRow("as written") << QByteArray() << QByteArray() << true;
        QTest::newRow("nothing") << QByteArray("*") << QByteArray() << false;
        QTest::newRow("binary noise") << QByteArray("*") << QByteArray("\x00\xff\n\n\n", 5)
                                      << false;
        QTest::newRow("last line unended") << QByteArray("c.txt\n") << QByteArray("c.txt")
                                           << false;
        QTest::newRow("CR LF line ends") << QByteArray("\n") << QByteArray("\r\n") << false;
        QTest::newRow("another version") << QByteArray("index 1") << QByteArray("index 2")
                                         << false;
        QTest::newRow("a leading zero") << QByteArray("entry 100 ") << QByteArray("entry 0100 ")
                                        << false;
        QTest::newRow("a sign") << QByteArray("8 50 80") << QByteArray("8 50 +80") << false;
        QTest::newRow("upper-case hex") << QByteArray("deadbeef") << QByteArray("DEADBEEF")
                                        << false;
        QTest::newRow("archive hash a digit short")
            << QByteArray("400 " + hash64) << QByteArray("400 " + hash64.chopped(1)) << false;
        QTest::newRow("fewer entries counted") << QByteArray("entries 2")
                                               << QByteArray("entries 1") << false;
        QTest::newRow("a field too many") << QByteArray(" - ") << QByteArray(" - - ") << false;
        QTest::newRow("spans overlap") << QByteArray("entry 100 200")
                                       << QByteArray("entry 99 200") << false;
        QTest::newRow("span past the archive's end") << QByteArray("archive 400")
                                                     << QByteArray("archive 299") << false;
        QTest::newRow("span shorter than its data") << QByteArray("200 8 50")
                                                    << QByteArray("49 8 50") << false;
        QTest::newRow("the same name twice") << QByteArray("data/b%20c.txt")
                                             << QByteArray("data/a.txt") << false;
        QTest::newRow("a name spelled another way") << QByteArray("data/b%20c.txt")
                                                    << QByteArray("data/b%20%63.txt") << false;
        QTest::newRow("a raw space in a name") << QByteArray("%20") << QByteArray(" ") << false;
        QTest::newRow("no name") << QByteArray(" data/a.txt") << QByteArray(" ") << false;
        QTest::newRow("mode beyond the permission bits") << QByteArray(" 644 ")
                                                         << QByteArray(" 17777 ") << false;
        QTest::newRow("an offset past 64 bits")
            << QByteArray("entry 100 ") << QByteArray("entry 18446744073709551716 ") << false;
    }
    void parseIsStrict()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, valid);
        const ArchiveIndex written = handMade();
        QByteArray text = written.toText();
        if (from == "*")
            text = to;
        else if (!from.isEmpty()) {
            QVERIFY2(text.contains(from), text.constData());
            text.replace(from, to);
        }
        QString why;
        const auto read = ArchiveIndex::parse(text, &why);
        QCOMPARE(bool(read), valid);
        QCOMPARE(why.isEmpty(), valid);
        if (valid) {
            QCOMPARE(read->entries(), written.entries());
            QCOMPARE(read->archiveSize(), written.archiveSize());
            QCOMPARE(read->archiveHash(), written.archiveHash());
        }
    }

    // The index is fetched as any signed file of the server: only the publisher's own index
    // for this archive's name is taken, and it must then describe the archive's very bytes.
    void fetchedAndChecked_data()
    {
        QTest::addColumn<Served>("served");
        QTest::addColumn<bool>("authentic");
        QTest::addColumn<bool>("matches");
        QTest::newRow("as signed") << Served::AsSigned << true << true;
        QTest::newRow("another key") << Served::OtherKey << false << false;
        QTest::newRow("another archive's index") << Served::OtherArchivesIndex << false << false;
        QTest::newRow("spans of another archive") << Served::SpansOfOtherArchive << true << false;
        QTest::newRow("archive altered on disk") << Served::ArchiveAlteredOnDisk << true << false;
    }
    void fetchedAndChecked()
    {
        QFETCH(Served, served);
        QFETCH(bool, authentic);
        QFETCH(bool, matches);
        TempFolder work;
        QVERIFY(ZipFixture::writeDeflated(work.filePath(QStringLiteral("a0.zip")),
                                          {{"data/pack.dat", pseudoRandom(200 * 1024, 5)},
                                           {"data/note.txt", "update 0"}}));
        QVERIFY(ZipFixture::write(work.filePath(QStringLiteral("a1.zip")),
                                  {ZipFixture::file("data/note.txt", "update 1")}));
        ArchiveIndex index0, index1;
        QVERIFY(IndexWriter::build(work.filePath(QStringLiteral("a0.zip")), &index0).ok());
        QVERIFY(IndexWriter::build(work.filePath(QStringLiteral("a1.zip")), &index1).ok());

        SigningFixture publisher, stranger;
        const QString archive0 = ServerLayout::archiveName(0);
        const QString name0 = ServerLayout::indexName(archive0);
        const QString name1 = ServerLayout::indexName(ServerLayout::archiveName(1));
        const QByteArray text = served == Served::OtherArchivesIndex ||
                                        served == Served::SpansOfOtherArchive
                                    ? index1.toText()
                                    : index0.toText();
        const SigningFixture &signer = served == Served::OtherKey ? stranger : publisher;
        const QString signedFor = served == Served::OtherArchivesIndex ? name1 : name0;
        LoopbackHttpServer server;
        server.serve("/au/" + name0.toLatin1(), text);
        server.serve("/au/" + ServerLayout::signatureName(name0).toLatin1(),
                     signer.sign(text, SigningFixture::trustedCommentFor(signedFor.toLatin1())));
        if (served == Served::ArchiveAlteredOnDisk) {
            // A byte inside the pack's data, the size kept.
            QByteArray bytes = work.read(QStringLiteral("a0.zip"));
            bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x01);
            work.write(QStringLiteral("a0.zip"), bytes);
        }

        QNetworkAccessManager network;
        Transfer transfer(network);
        const QString key = QString::fromLatin1(publisher.publicKeyLine());
        UpdateSource source(transfer, SourceConfig{{server.base()}, key});
        const FetchResult fetched = source.signedFile(name0, ArchiveIndex::kMaxBytes);
        QCOMPARE(fetched.outcome.ok(), authentic);
        if (!authentic) {
            QCOMPARE(fetched.outcome.kind, ErrorKind::Signature);
            return;
        }
        QString why;
        const auto index = ArchiveIndex::parse(fetched.body, &why);
        QVERIFY2(index, qPrintable(why));
        const Outcome checked = index->checkArchive(work.filePath(QStringLiteral("a0.zip")));
        QVERIFY2(checked.ok() == matches, qPrintable(checked.message));
    }

    // A span as it arrives is taken only whole, unchanged and as the entry it is said to be.
    void spanCheck_data()
    {
        QTest::addColumn<int>("entry");  // whose span arrives
        QTest::addColumn<int>("flipAt"); // a byte of it changed; negative: none
        QTest::addColumn<int>("cut");    // bytes missing at its end
        QTest::addColumn<bool>("taken");
        QTest::newRow("as signed") << 0 << -1 << 0 << true;
        QTest::newRow("a byte of its data changed") << 0 << 100 << 0 << false;
        QTest::newRow("a byte short") << 0 << -1 << 1 << false;
        QTest::newRow("the next entry's span") << 1 << -1 << 0 << false;
    }
    void spanCheck()
    {
        QFETCH(int, entry);
        QFETCH(int, flipAt);
        QFETCH(int, cut);
        QFETCH(bool, taken);
        TempFolder work;
        QVERIFY(ZipFixture::writeDeflated(work.filePath(QStringLiteral("a.zip")),
                                          {{"data/pack.dat", pseudoRandom(64 * 1024, 3)},
                                           {"data/note.txt", "a note"}}));
        ArchiveIndex index;
        QVERIFY(IndexWriter::build(work.filePath(QStringLiteral("a.zip")), &index).ok());
        QCOMPARE(index.entries().size(), 2);
        const ArchiveIndex::Entry &arriving = index.entries()[entry];
        QByteArray span = work.read(QStringLiteral("a.zip")).mid(arriving.offset, arriving.length);
        if (flipAt >= 0)
            span[flipAt] = char(span[flipAt] ^ 0x01);
        span.chop(cut);
        QCOMPARE(ArchiveIndex::checkSpan(index.entries()[0], span).ok(), taken);
    }
};

QTEST_GUILESS_MAIN(TestArchiveIndex)
#include "test_archiveindex.moc"
