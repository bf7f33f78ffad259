/*
 * Checks the strict reading of an archive's index and its use as a signed description of that
 * archive. Two small indices are built in code, turned into text, changed by one replacement per
 * table row and parsed again; the unchanged text must give back an equal index, and each changed
 * text must be refused with a reason. The later tests build indices from real zip files instead.
 * One takes an index through a loopback server, signature check, parsing and comparison with the
 * archive on disk, where each stage is reached only if the one before it passed. The other holds a
 * single span against the entry it should belong to.
 */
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
    // The first entry keeps the default method and equal sizes, as stored data must. Its span
    // covers bytes 0 to 99 and the second's bytes 100 to 299, so 100 of the archive's 400 bytes
    // lie outside both spans. The rows about overlap and archive size depend on these numbers.
    ArchiveIndex::Entry a;
    a.storedName = "data/a.txt";
    a.offset = 0;
    a.length = 100;
    a.compressedSize = a.size = 10;
    a.crc = 0xabcd;
    a.mode = 0644;
    a.spanHash = QByteArray(ArchiveIndex::kEntryHashBytes, '\x11');
    a.contentHash = QByteArray(ArchiveIndex::kEntryHashBytes, '\x22');
    // Starting from a copy leaves both entries with the same span and content hashes, so equal
    // hashes in two entries are no ground for refusal. Whatever must differ is set below.
    ArchiveIndex::Entry b = a;
    b.storedName = "data/b c.txt";
    b.offset = 100;
    b.length = 200;
    b.method = 8;
    b.compressedSize = 50;
    b.size = 80;
    b.crc = 0xdeadbeef;
    // An entry without a mode is written as a lone "-", which the row with a field too many looks
    // for in the text.
    b.mode = ArchiveIndex::kNoMode;
    return ArchiveIndex(400, QByteArray(ArchiveIndex::kArchiveHashBytes, '\x33'), {a, b});
}

// One byte repeated gives a hash whose hex text is easy to find: '\xa3' becomes "a3a3..." to the
// full length. Distinct bytes keep each replacement to the hash it means.
QByteArray hashOf(char c)
{
    return QByteArray(ArchiveIndex::kEntryHashBytes, c);
}

// A version 2 index by hand: a stored file in two chunks, a deflated one in two, a folder, and
// two removals. Each hostile row below is one small change to its text.
ArchiveIndex handMadeWithChunks()
{
    ArchiveIndex::Entry a;
    a.storedName = "data/a.txt";
    a.length = 150;
    a.compressedSize = a.size = 100;
    a.crc = 0xabcd;
    a.mode = 0644;
    a.spanHash = hashOf('\x11');
    a.contentHash = hashOf('\x22');
    a.chunks = {{64, 64, hashOf('\xa1')}, {36, 36, hashOf('\xa2')}};
    // The fixed part of a local header is 30 bytes and the name 10, so 40 is the least possible
    // value. With 100 bytes of data in a span of 150, anything up to 50 would still fit; the rows
    // with 39 and 51 fall just outside these limits.
    a.headerLength = ArchiveIndex::kLocalHeaderSize + a.storedName.size();
    // The copied header length stays right only because "data/b.pak" has 10 characters too. A name
    // of another length needs it worked out again, as is done for the folder.
    ArchiveIndex::Entry b = a;
    b.storedName = "data/b.pak";
    b.offset = 150;
    b.length = 300;
    b.method = 8;
    b.compressedSize = 250;
    b.size = 300;
    // Each chunk gives its length in the file, then its compressed length. The first column adds
    // up to the size, 200 + 100 = 300, and the second to the compressed size, 100 + 150 = 250.
    // Rows that move bytes between the two chunks keep both sums.
    b.chunks = {{200, 100, hashOf('\xa3')}, {100, 150, hashOf('\xa4')}};
    ArchiveIndex::Entry folder = a;
    folder.storedName = "data/";
    folder.offset = 450;
    folder.length = 40;
    folder.compressedSize = folder.size = 0;
    folder.chunks = {};
    folder.headerLength = ArchiveIndex::kLocalHeaderSize + folder.storedName.size();
    const QList<ArchiveIndex::Removal> removals = {
        {"data/old.pak", {hashOf('\x61'), hashOf('\x62')}}, {"data/old.txt", {hashOf('\x63')}}};
    // The archive's hash is twice as long as an entry's, hence the two halves. The spans end at
    // 450 + 40 = 490, inside the 500 bytes.
    return ArchiveIndex(500, hashOf('\x33') + hashOf('\x33'), {a, b, folder},
                        ChunkCutter::Parameters{64, 128, 256}, removals);
}

// The text of index with from replaced by to ("*": the whole text), read back: the index, or
// a refusal with its reason.
void checkEdited(const ArchiveIndex &written, const QByteArray &from, const QByteArray &to,
                 bool valid)
{
    QByteArray text = written.toText();
    if (from == "*")
        text = to;
    else if (!from.isEmpty()) {
        // A pattern that no longer occurs in the text is reported here, with the text. Otherwise
        // the unchanged index would be parsed and the row would fail as if a bad index had been
        // accepted.
        QVERIFY2(text.contains(from), text.constData());
        // This replaces every occurrence, which the line-end row wants. A row meant to change one
        // place needs a pattern long enough to occur once.
        text.replace(from, to);
    }
    QString why;
    const auto read = ArchiveIndex::parse(text, &why);
    QCOMPARE(bool(read), valid);
    // A refusal must leave a reason and a success must leave none, so both results are checked
    // against the same flag.
    QCOMPARE(why.isEmpty(), valid);
    if (valid) {
        QCOMPARE(read->entries(), written.entries());
        QCOMPARE(read->archiveSize(), written.archiveSize());
        QCOMPARE(read->archiveHash(), written.archiveHash());
        QCOMPARE(bool(read->cutting()), bool(written.cutting()));
        // Reading the cutting parameters through both sides is sound only after the comparison
        // above, which leaves the function when just one of them has any.
        if (written.cutting())
            QVERIFY(*read->cutting() == *written.cutting());
        QCOMPARE(read->removals(), written.removals());
    }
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

// Lets the enum travel through the test table's QVariant cells. The macro specializes a Qt
// template, so it has to stand at global scope, after the unnamed namespace is closed.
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
        // Each 0x33 byte of the archive's hash is written as "33", so 64 bytes make 128 digits.
        const QByteArray hash64(128, '3');
        QTest::newRow("as written") << QByteArray() << QByteArray() << true;
        QTest::newRow("nothing") << QByteArray("*") << QByteArray() << false;
        // The explicit length keeps the leading zero byte, which would otherwise end the string
        // and make this row the same as the empty one.
        QTest::newRow("binary noise") << QByteArray("*") << QByteArray("\x00\xff\n\n\n", 5)
                                      << false;
        QTest::newRow("last line unended") << QByteArray("c.txt\n") << QByteArray("c.txt")
                                           << false;
        QTest::newRow("CR LF line ends") << QByteArray("\n") << QByteArray("\r\n") << false;
        // Version 2 is a known version as well, so the number alone is no ground for refusal: the
        // text below it lacks what version 2 requires, such as the chunking line.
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
        // The second span ends at 100 + 200 = 300, so an archive of 299 bytes is one byte too
        // small.
        QTest::newRow("span past the archive's end") << QByteArray("archive 400")
                                                     << QByteArray("archive 299") << false;
        // The span shrinks to 49 bytes while its compressed data still claims 50. It overlaps
        // nothing and stays inside the archive, so only the comparison of these two numbers can
        // refuse it.
        QTest::newRow("span shorter than its data") << QByteArray("200 8 50")
                                                    << QByteArray("49 8 50") << false;
        QTest::newRow("the same name twice") << QByteArray("data/b%20c.txt")
                                             << QByteArray("data/a.txt") << false;
        // "%63" decodes to "c", so the name is the same once decoded. It is refused for its
        // spelling, since a letter that needs no escape has to stand as itself.
        QTest::newRow("a name spelled another way") << QByteArray("data/b%20c.txt")
                                                    << QByteArray("data/b%20%63.txt") << false;
        QTest::newRow("a raw space in a name") << QByteArray("%20") << QByteArray(" ") << false;
        QTest::newRow("no name") << QByteArray(" data/a.txt") << QByteArray(" ") << false;
        QTest::newRow("mode beyond the permission bits") << QByteArray(" 644 ")
                                                         << QByteArray(" 17777 ") << false;
        // The number is 2^64 + 100. A reader that let it wrap round would get 100, the correct
        // offset, and accept the row.
        QTest::newRow("an offset past 64 bits")
            << QByteArray("entry 100 ") << QByteArray("entry 18446744073709551716 ") << false;
    }
    void parseIsStrict()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, valid);
        checkEdited(handMade(), from, to, valid);
    }

    // Version 2: the chunks tile each file exactly, each as long as the cutter can make it,
    // every number and hash in its one spelling; the removals in one order, each once.
    void chunksParseStrictly_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("valid");
        const QByteArray ha1 = hashOf('\xa1').toHex();
        const QByteArray ha3 = hashOf('\xa3').toHex();
        const QByteArray ha4 = hashOf('\xa4').toHex();
        const QByteArray h61 = hashOf('\x61').toHex();
        const QByteArray h62 = hashOf('\x62').toHex();
        // Covers both chunk lines of the deflated file up to the last hash, so that a row can
        // shift lengths from one chunk to the other in a single replacement.
        const QByteArray deflated = "chunk 200 100 " + ha3 + "\nchunk 100 150 ";
        // Its last chunks are shorter than the least, as a file's last chunk may be.
        QTest::newRow("as written") << QByteArray() << QByteArray() << true;
        QTest::newRow("no chunking line")
            << QByteArray("chunking 64 128 256\n") << QByteArray() << false;
        QTest::newRow("an average not a power of two")
            << QByteArray("chunking 64 128") << QByteArray("chunking 64 100") << false;
        QTest::newRow("chunks under version 1")
            << QByteArray("index 2") << QByteArray("index 1") << false;
        // Where a file's data begins: after its header's fixed part and name, before its data.
        const QByteArray content = hashOf('\x22').toHex();
        QTest::newRow("a header shorter than its name")
            << QByteArray(content + " 40 data/a.txt") << QByteArray(content + " 39 data/a.txt")
            << false;
        QTest::newRow("a header reaching into the data")
            << QByteArray(content + " 40 data/a.txt") << QByteArray(content + " 51 data/a.txt")
            << false;
        QTest::newRow("no header length")
            << QByteArray(content + " 40 data/a.txt") << QByteArray(content + " data/a.txt")
            << false;
        QTest::newRow("chunks short of the file")
            << QByteArray("chunk 36 36 ") << QByteArray("chunk 35 36 ") << false;
        QTest::newRow("chunks past the file")
            << QByteArray("chunk 36 36 ") << QByteArray("chunk 37 36 ") << false;
        QTest::newRow("a chunk line missing")
            << QByteArray("\nchunk 36 36 " + hashOf('\xa2').toHex()) << QByteArray() << false;
        // The extra line lands before the folder's entry and so belongs to the deflated file,
        // whose chunks then add up to 301 bytes instead of 300.
        QTest::newRow("a chunk too many")
            << QByteArray("\nentry 450") << QByteArray("\nchunk 1 1 " + ha1 + "\nentry 450")
            << false;
        QTest::newRow("compressed lengths short of the data")
            << QByteArray("chunk 100 150 ") << QByteArray("chunk 100 149 ") << false;
        QTest::newRow("compressed lengths past the data")
            << QByteArray("chunk 100 150 ") << QByteArray("chunk 100 151 ") << false;
        // The compressed lengths still add up, 63 + 37 = 100, so the sum cannot reveal this.
        // Stored data is not compressed, so each chunk's two lengths must be equal.
        QTest::newRow("a stored chunk's compressed length its own")
            << QByteArray("chunk 64 64 " + ha1 + "\nchunk 36 36 ")
            << QByteArray("chunk 64 63 " + ha1 + "\nchunk 36 37 ") << false;
        // The sum stays 70 + 180 = 250. The written index already has 150 compressed bytes for a
        // chunk of 100, which is accepted; 180 for the same 100 is too many.
        QTest::newRow("a deflated chunk past deflate's bound")
            << deflated << QByteArray("chunk 200 70 " + ha3 + "\nchunk 100 180 ") << false;
        // 257 + 43 = 300 keeps the file's size, so only the limit of 256 is broken.
        QTest::newRow("a chunk past the largest")
            << deflated << QByteArray("chunk 257 100 " + ha3 + "\nchunk 43 150 ") << false;
        QTest::newRow("a chunk short of the least, not last")
            << deflated << QByteArray("chunk 63 100 " + ha3 + "\nchunk 237 150 ") << false;
        // An empty chunk changes neither sum, so it has to be refused for its own length.
        QTest::newRow("a chunk of no bytes")
            << QByteArray("chunk 100 150 " + ha4 + "\n")
            << QByteArray("chunk 100 150 " + ha4 + "\nchunk 0 0 " + ha4 + "\n") << false;
        QTest::newRow("a leading zero")
            << QByteArray("chunk 200 ") << QByteArray("chunk 0200 ") << false;
        QTest::newRow("a sign") << QByteArray("chunk 200 100") << QByteArray("chunk 200 +100")
                                << false;
        QTest::newRow("a chunk's hash a digit short")
            << QByteArray(ha3 + "\n") << QByteArray(ha3.chopped(1) + "\n") << false;
        QTest::newRow("a chunk's hash in upper case")
            << QByteArray(" " + ha3) << QByteArray(" " + ha3.toUpper()) << false;
        QTest::newRow("removals out of order")
            << QByteArray("remove data/old.pak") << QByteArray("remove data/zzz.pak") << false;
        QTest::newRow("a removal's hashes out of order")
            << QByteArray(h61 + ' ' + h62) << QByteArray(h62 + ' ' + h61) << false;
        QTest::newRow("a removal's hash twice")
            << QByteArray(h61 + ' ' + h62) << QByteArray(h61 + ' ' + h61) << false;
        QTest::newRow("a removal without hashes")
            << QByteArray("data/old.txt " + hashOf('\x63').toHex()) << QByteArray("data/old.txt")
            << false;
        // "data/a.txt" still sorts before "data/old.txt", so the order of removals holds and the
        // refusal comes from the clash with an entry of that name.
        QTest::newRow("a removal of a path the update writes")
            << QByteArray("remove data/old.pak") << QByteArray("remove data/a.txt") << false;
        QTest::newRow("a removal of a folder")
            << QByteArray("remove data/old.pak") << QByteArray("remove data/old/") << false;
    }
    void chunksParseStrictly()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, valid);
        checkEdited(handMadeWithChunks(), from, to, valid);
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
        // Pseudo-random bytes hardly compress, so the pack fills nearly the whole archive. That is
        // why a byte a third of the way in, used below, falls in its data and not in a header.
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
        // The two cases that serve update 1's text differ only here. Signed for its own name, it
        // is stopped by the name in the signature's trusted comment. Signed for update 0's name,
        // it passes as authentic and only the comparison with the archive can refuse it.
        const QString signedFor = served == Served::OtherArchivesIndex ? name1 : name0;
        LoopbackHttpServer server;
        server.serve("/au/" + name0.toLatin1(), text);
        server.serve("/au/" + ServerLayout::signatureName(name0).toLatin1(),
                     signer.sign(text, SigningFixture::trustedCommentFor(signedFor.toLatin1())));
        if (served == Served::ArchiveAlteredOnDisk) {
            // A byte inside the pack's data, the size kept.
            QByteArray bytes = work.read(QStringLiteral("a0.zip"));
            // Exclusive-or with 1 changes the byte whatever its value was, and leaves the
            // archive's length as the index states it.
            bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x01);
            work.write(QStringLiteral("a0.zip"), bytes);
        }

        QNetworkAccessManager network;
        Transfer transfer(network);
        const QString key = QString::fromLatin1(publisher.publicKeyLine());
        // The source is given the publisher's key alone, so what the stranger signs has to fail
        // even though its signature is well formed.
        UpdateSource source(transfer, SourceConfig{{server.base()}, key});
        const FetchResult fetched = source.signedFile(name0, ArchiveIndex::kMaxBytes);
        QCOMPARE(fetched.outcome.ok(), authentic);
        if (!authentic) {
            // The kind of error matters: both files are being served, so a refusal for any other
            // cause, such as a failed download, would not show that the signature was checked.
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
        // The local header and name take 30 + 13 = 43 bytes, so byte 100 lies beyond them.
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
        // Checked before the subscripts below, which need both entries to exist.
        QCOMPARE(index.entries().size(), 2);
        const ArchiveIndex::Entry &arriving = index.entries()[entry];
        QByteArray span = work.read(QStringLiteral("a.zip")).mid(arriving.offset, arriving.length);
        if (flipAt >= 0)
            span[flipAt] = char(span[flipAt] ^ 0x01);
        span.chop(cut);
        // Whichever span arrives, it is compared with the first entry. In the last row the second
        // entry's span is whole and unchanged, yet must be refused as not the one asked for.
        QCOMPARE(ArchiveIndex::checkSpan(index.entries()[0], span).ok(), taken);
    }
};

// Supplies a main with a QCoreApplication, whose event loop the network classes need, and requires
// no display. The moc output is included after it because the Q_OBJECT class is defined in this
// source and not in a header.
QTEST_GUILESS_MAIN(TestArchiveIndex)
#include "test_archiveindex.moc"
