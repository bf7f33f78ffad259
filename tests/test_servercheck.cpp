/*
 * Publishes small signed updates into a temporary folder, spoils copies of that folder in
 * different ways, and runs the publishing tool as a separate process against nginx serving them.
 * initTestCase builds the folders in a fixed order, since a copy holds whatever was published up
 * to that moment, and then starts the server with its locations. The table-driven tests name a
 * location and the lines expected for it, and compare these with the tool's output streams and
 * exit code. The folders and the server are shared by the tests, which skip when there is no
 * server. Only the cache lifetime test calls the code directly, without tool or server.
 */
#include "Publisher.h"
#include "ServedHeaders.h"
#include "support/LargeZip.h"
#include "support/NginxServer.h"
#include "support/SigningFixture.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/UpdateRig.h"
#include "support/ZipFixture.h"

#include "formats/Minisign.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace {

// The build has to define the macro as a string literal holding the tool's path. The tests go
// through the real executable because exit code, output streams and peak memory belong to a
// process.
const QString kTool = QString::fromUtf8(SORAVELLER_PUBLISH_EXE);
// 65536 KiB, that is 64 MiB: well below the 160 MiB asked for in the large archive test, so a tool
// that held the whole archive in memory would go over it.
constexpr qint64 kMemoryBoundKiB = 64 * 1024;

// Every file of one folder into another, made afresh.
void copyFolder(const QString &from, const QString &to)
{
    // The old folder goes first because QFile::copy does not overwrite: a file left from before
    // would keep its old content. Only files directly in the folder are copied, not subfolders.
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name));
}

} // namespace

// check of an address against nginx on loopback: the published folder served as it is, served
// badly, altered, incomplete, moved, and out of date.
class TestServerCheck : public QObject
{
    Q_OBJECT

private:
    QString path(const QString &name) const { return m_work.filePath(name); }
    QString published() const { return path(QStringLiteral("pub")); }
    // Publishes the test archive made from i into the folder, signed with k.key. The number i
    // picks the content only; the update's number follows from the folder's Num.txt, so add(redo,
    // 7) yields ACTUALIZACION1.zip. sameAs names an archive already published, for the case where
    // the same content is meant to go out twice.
    Outcome add(const QString &folder, int i, const QString &sameAs = QString())
    {
        const QString input = path(QStringLiteral("in%1.zip").arg(i));
        m_work.write(QStringLiteral("in%1.zip").arg(i), UpdateRig::archive(i));
        return m_publisher.add(folder, input, path(QStringLiteral("k.key")), 1, {false, sameAs});
    }
    // Runs the tool's check on one location with the first key. It dereferences m_nginx, so a test
    // must have skipped on a null server before calling it. Further arguments go last, after the
    // key.
    ToolRun check(const QString &location, const QStringList &more = {}) const
    {
        return ToolRun::run(kTool, QStringList{QStringLiteral("check"), m_nginx->url(location),
                                               QStringLiteral("--public-key"),
                                               path(QStringLiteral("k.pub"))} +
                                       more);
    }

    TempFolder m_work;
    // The first callback drops what it is handed. The second leaves its byte array untouched and
    // reports a Config failure, so the fixture never waits for anyone's answer.
    Publisher m_publisher{[](const QString &) {},
                          [](bool, QByteArray *) {
                              return Outcome::failure(ErrorKind::Config, QStringLiteral("none"));
                          }};
    // Null when nginx is not installed, which is what the tests look at to skip. Declared after
    // m_work, so it is destroyed before the folder whose files it serves.
    std::unique_ptr<NginxServer> m_nginx;
    SigningFixture m_second; // a second publisher's key, apart from the code under test

private slots:
    // Qt Test runs this once before the other slots, and a failed QVERIFY here keeps them from
    // running. The order of the steps matters: stale and redo are copied at two updates, the later
    // copies at three.
    void initTestCase()
    {
        QVERIFY(
            m_publisher.keygen(path(QStringLiteral("k.key")), path(QStringLiteral("k.pub")), false)
                .ok());
        // The published folder, and on the way a copy that a cache kept of it at two updates.
        QDir().mkpath(published());
        // Num.txt counts updates while file names start at 0: after these two calls it says 2 and
        // the folder holds ACTUALIZACION0.zip and ACTUALIZACION1.zip.
        QVERIFY(add(published(), 0).ok());
        QVERIFY(add(published(), 1).ok());
        copyFolder(published(), path(QStringLiteral("stale")));
        // Update 1 then published again in its place, as an operator fixes a broken update.
        // (in a folder that holds update 0 as published, so that add takes it).
        copyFolder(published(), path(QStringLiteral("redo")));
        // Archive and signature of update 1 are taken away and the count is set back to 1, so that
        // the next add produces number 1 again, now with the content made from 7.
        for (const QString &name :
             {QStringLiteral("ACTUALIZACION1.zip"), QStringLiteral("ACTUALIZACION1.zip.minisig")})
            QVERIFY(QFile::remove(path(QStringLiteral("redo/") + name)));
        m_work.write(QStringLiteral("redo/Num.txt"), "1");
        QVERIFY(add(path(QStringLiteral("redo")), 7).ok());
        // Its index goes with it: the one published with the first copy no longer matches.
        for (const QString &name :
             {QStringLiteral("ACTUALIZACION1.zip"), QStringLiteral("ACTUALIZACION1.zip.minisig"),
              QStringLiteral("ACTUALIZACION1.zip.index"),
              QStringLiteral("ACTUALIZACION1.zip.index.minisig")}) {
            // The removal is not tested by itself: if an old file were still there, QFile::copy
            // would refuse to replace it and the QVERIFY below would fail.
            QFile::remove(QDir(published()).filePath(name));
            QVERIFY(QFile::copy(path(QStringLiteral("redo/") + name),
                                QDir(published()).filePath(name)));
        }
        // Update 2 lands on top of the replaced update 1. From here on published() holds three
        // updates, and stale differs from it in the count, in update 1 and in lacking update 2.
        QVERIFY(add(published(), 2).ok());

        // Update 1 altered after signing, its size kept.
        copyFolder(published(), path(QStringLiteral("altered")));
        // The text can be searched for in the raw bytes, so the archive holds it uncompressed. It
        // reads "update 7" because update 1 was published again with the content made from 7.
        QByteArray bytes = m_work.read(QStringLiteral("altered/ACTUALIZACION1.zip"));
        const qsizetype at = bytes.indexOf("update 7");
        // indexOf gives -1 when the text is absent; without this test the next line would write to
        // a wrong place.
        QVERIFY(at > 0);
        // "update " is seven characters long, so at + 7 is the digit. Changing 7 to 8 keeps the
        // length, which leaves only the content to give the change away.
        bytes[at + 7] = '8';
        m_work.write(QStringLiteral("altered/ACTUALIZACION1.zip"), bytes);
        // Update 2 without its signature.
        copyFolder(published(), path(QStringLiteral("nosig")));
        // The archive itself stays, so what the check meets is an unsigned update and not a
        // missing one.
        QVERIFY(QFile::remove(path(QStringLiteral("nosig/ACTUALIZACION2.zip.minisig"))));
        // A count above what is there.
        copyFolder(published(), path(QStringLiteral("ahead")));
        // The archives run from 0 to 2, so a count of 4 promises an ACTUALIZACION3.zip that is not
        // there.
        m_work.write(QStringLiteral("ahead/Num.txt"), "4");
        // A count lowered by hand below what is served.
        copyFolder(published(), path(QStringLiteral("lowered")));
        // With a count of 2 the valid numbers are 0 and 1, yet the files of update 2 are still in
        // the folder.
        m_work.write(QStringLiteral("lowered/Num.txt"), "2");
        // Update 2's archive published again as update 3.
        copyFolder(published(), path(QStringLiteral("twice")));
        // The content made from 2 is published a second time. The count is 3 at this point, so it
        // becomes ACTUALIZACION3.zip, and the last argument names the archive it repeats.
        QVERIFY(add(path(QStringLiteral("twice")), 2, QStringLiteral("ACTUALIZACION2.zip")).ok());
        // Update 1's index changed after signing; and a release published without indices.
        copyFolder(published(), path(QStringLiteral("badindex")));
        // Only the index text changes, by one digit; its own signature and the archive stay as
        // they were. The fault must therefore fall on the index and leave the archive's verdict at
        // ok.
        bytes = m_work.read(QStringLiteral("badindex/ACTUALIZACION1.zip.index"));
        bytes.replace("entry 0 ", "entry 1 ");
        m_work.write(QStringLiteral("badindex/ACTUALIZACION1.zip.index"), bytes);
        copyFolder(published(), path(QStringLiteral("noindex")));
        // The index and its signature go together for the three updates, so that none of them is
        // left with half of the pair.
        for (int i = 0; i < 3; ++i) {
            const QString index = QStringLiteral("noindex/ACTUALIZACION%1.zip.index").arg(i);
            QVERIFY(QFile::remove(path(index)));
            QVERIFY(QFile::remove(path(index + QStringLiteral(".minisig"))));
        }
        // Counts far above what is served: a slip of the keyboard, and a hostile one.
        copyFolder(published(), path(QStringLiteral("million")));
        // Three archives are there, so the missing ones start at number 3.
        m_work.write(QStringLiteral("million/Num.txt"), "1000000");
        QDir().mkpath(path(QStringLiteral("hostile")));
        // This is the largest value a qint64 holds, one more would overflow. The folder has no
        // archives, so the very first one asked for is already missing.
        m_work.write(QStringLiteral("hostile/Num.txt"), "9223372036854775807");
        // Left empty here, because the server's locations are fixed below;
        // largeArchiveServedInFlatMemory publishes into it later.
        QDir().mkpath(path(QStringLiteral("big")));
        // One archive of 1 MiB, served at 10 KB/s below: its download outlasts a short limit.
        QDir().mkpath(path(QStringLiteral("slow")));
        // 1 MiB at 10 KiB a second takes about 102 seconds, far beyond the one second the time
        // limit test allows.
        QVERIFY(LargeZip::write(path(QStringLiteral("slow.zip")), 1, qint64(1) << 20));
        QVERIFY(m_publisher
                    .add(path(QStringLiteral("slow")), path(QStringLiteral("slow.zip")),
                         path(QStringLiteral("k.key")), 1)
                    .ok());
        // The published folder as it stands days after its last update: a cache may keep a
        // Num.txt that old for a tenth of its age, unless told otherwise.
        copyFolder(published(), path(QStringLiteral("old")));
        {
            // nginx takes Last-Modified from the file's modification time, so setting that back
            // two days is enough to age the file. setFileTime needs the file open; ReadWrite does
            // not truncate it, so the count stays. The inner block closes it before anything is
            // served.
            QFile count(path(QStringLiteral("old/Num.txt")));
            QVERIFY(count.open(QIODevice::ReadWrite) &&
                    count.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2),
                                      QFileDevice::FileModificationTime));
        }

        // Two more updates signed by another key (a key change): update 3 a file where update 0
        // made a folder, update 4 an updater.ini that names no server.
        copyFolder(published(), path(QStringLiteral("strands")));
        // The first archive has a file "Data" where update 0 has "data/file0.txt", so the clash
        // shows only to a check that ignores case. The second has an updater.ini with a PublicKey
        // line and nothing else.
        const QList<QByteArray> strands{
            ZipFixture::build({ZipFixture::file("Data", "d")}),
            ZipFixture::build({ZipFixture::file(
                "updater.ini", "PublicKey=" + m_second.publicKeyLine() + "\r\n")})};
        // These are written and signed by hand, since add is only ever given the first key here.
        // Index 0 becomes ACTUALIZACION3.zip and index 1 ACTUALIZACION4.zip, following on from the
        // three already there. The trusted comment is made for the file name, so name and
        // signature have to agree.
        for (int i = 0; i < strands.size(); ++i) {
            const QString name = QStringLiteral("ACTUALIZACION%1.zip").arg(3 + i);
            m_work.write(QStringLiteral("strands/") + name, strands[i]);
            m_work.write(
                QStringLiteral("strands/") + name + QStringLiteral(".minisig"),
                m_second.sign(strands[i], SigningFixture::trustedCommentFor(name.toLatin1())));
        }
        // add did not publish these two, so the count has to be raised by hand: 3 and 2 make 5.
        m_work.write(QStringLiteral("strands/Num.txt"), "5");
        m_work.write(QStringLiteral("second.pub"), m_second.publicKeyFile());

        // Leaves m_nginx null. The folders are complete by now, and cacheLifetime can still run as
        // it needs no server.
        if (NginxServer::executable().isEmpty())
            return; // the tests that need it say so
        const QString root = m_work.path();
        // Each location ties an address to one of the folders above; arg puts the root in for
        // every %1 at once, while $1 belongs to nginx and stays. The exact-match locations for
        // Num.txt win over the folder around them, so only the count gets the extra caching
        // header. The readme block serves the aged folder on purpose: there no-cache has to
        // prevent the warning that /old/au/ draws.
        m_nginx = std::make_unique<NginxServer>(QStringLiteral(R"(
    location /au/ { alias %1/pub/; }
    location /mirror/au/ { alias %1/pub/; }
    location /moved/au/ { rewrite ^/moved/au/(.*)$ /mirror/au/$1 redirect; }
    location /altered/au/ { alias %1/altered/; }
    location /nosig/au/ { alias %1/nosig/; }
    location /ahead/au/ { alias %1/ahead/; }
    location /stale/au/ { alias %1/stale/; }
    location /big/au/ { alias %1/big/; }
    location /lowered/au/ { alias %1/lowered/; }
    location /twice/au/ { alias %1/twice/; }
    location /million/au/ { alias %1/million/; }
    location /badindex/au/ { alias %1/badindex/; }
    location /noindex/au/ { alias %1/noindex/; }
    location /hostile/au/ { alias %1/hostile/; }
    # No validators, no ranges, no length (an empty addition turns the body chunked), and a
    # Num.txt that caches may keep for an hour.
    location /bare/au/ {
      alias %1/pub/;
      etag off;
      add_header Last-Modified "";
      max_ranges 0;
      addition_types *;
      add_after_body /empty;
      location = /bare/au/Num.txt { alias %1/pub/Num.txt; expires 1h; }
    }
    location = /empty { alias %1/empty; }
    location /old/au/ { alias %1/old/; }
    location /strands/au/ { alias %1/strands/; }
    location /slow/au/ { alias %1/slow/; limit_rate 10k; limit_rate_after 0; }
    # The README's server block, its directives as written there (alias for its root).
    location /readme/au/ {
      alias %1/old/;
      gzip off;
      location = /readme/au/Num.txt { alias %1/old/Num.txt; add_header Cache-Control "no-cache"; }
    }
)")
                                                    .arg(root));
        // The zero-length file that /bare/au/ appends to its bodies. It is only read when a
        // request comes in, so it may be written after the configuration is made.
        m_work.write(QStringLiteral("empty"), QByteArray());
        // An nginx that is installed but does not start is a failure with its own message, not a
        // reason to skip.
        QVERIFY2(m_nginx->isRunning(), qPrintable(m_nginx->error()));
    }

    // Qt Test calls this to fill the table and then runs address() once for each row.
    void address_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("againstFolder");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<qint64>("count"); // as the server's Num.txt says
        // The lines other than warnings and the last, each by its start, in order; {base} is
        // the server's own address.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("warnings");

        // Expected lines are compared by their start, so "ok" here would also accept a line with a
        // remark after it. Rows that care about the remark spell it out.
        const QStringList allOk{QStringLiteral("ACTUALIZACION0.zip: ok"),
                                QStringLiteral("ACTUALIZACION1.zip: ok"),
                                QStringLiteral("ACTUALIZACION2.zip: ok")};
        QTest::newRow("good server") << "/au/" << false << 0 << qint64(3) << allOk << QStringList();
        QTest::newRow("good server, the folder's own copy")
            << "/au/" << true << 0 << qint64(3) << allOk << QStringList();
        // Ten warnings in the order the tool prints them: one for Num.txt, then three for each of
        // the three archives. They are no faults, so the row still expects exit code 0.
        QStringList bare{QStringLiteral("warning: Num.txt: caches may keep it for 60 min")};
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("warning: ACTUALIZACION%1.zip: ").arg(i);
            bare << name + QStringLiteral("no Content-Length")
                 << name + QStringLiteral("no strong validator")
                 << name + QStringLiteral("no range support");
        }
        // Two days are 48 hours and a tenth of that is 4.8, which the tool prints as whole hours:
        // 4 h.
        QTest::newRow("Num.txt two days old, served as it is")
            << "/old/au/" << false << 0 << qint64(3) << allOk
            << QStringList{QStringLiteral("warning: Num.txt: caches may keep it for 4 h")};
        QTest::newRow("the README's nginx block")
            << "/readme/au/" << false << 0 << qint64(3) << allOk << QStringList();
        QTest::newRow("ranges, validators and length off")
            << "/bare/au/" << false << 0 << qint64(3) << allOk << bare;
        // One bad archive does not end the check: update 2 still gets its verdict. The expected
        // text includes the start of the message players see, so a change to that wording fails
        // here.
        QTest::newRow("altered archive")
            << "/altered/au/" << false << 1 << qint64(3)
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: ok"),
                           QStringLiteral("ACTUALIZACION1.zip: FAULT: the signature does not "
                                          "match: the archive was changed after signing; players "
                                          "see \"Unzip: La firma no coincide"),
                           QStringLiteral("ACTUALIZACION2.zip: ok")}
            << QStringList();
        // The index gets a line of its own after its archive. Nothing is expected past "FAULT: ",
        // which leaves the reason's wording free.
        QTest::newRow("index changed after signing")
            << "/badindex/au/" << false << 1 << qint64(3)
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: ok"),
                           QStringLiteral("ACTUALIZACION1.zip: ok"),
                           QStringLiteral("ACTUALIZACION1.zip.index: FAULT: "),
                           QStringLiteral("ACTUALIZACION2.zip: ok")}
            << QStringList();
        // A missing index is only remarked on in the ok line: the row expects neither fault nor
        // warning, and exit code 0.
        const QString unindexed = QStringLiteral("ACTUALIZACION%1.zip: ok (no index: players "
                                                 "fetch it whole)");
        QTest::newRow("published without indices")
            << "/noindex/au/" << false << 0 << qint64(3)
            << QStringList{unindexed.arg(0), unindexed.arg(1), unindexed.arg(2)} << QStringList();
        QTest::newRow("missing signature")
            << "/nosig/au/" << false << 1 << qint64(3)
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: ok"),
                           QStringLiteral("ACTUALIZACION1.zip: ok"),
                           QStringLiteral("ACTUALIZACION2.zip: FAULT: its signature is missing "
                                          "(the server answered 404)")}
            << QStringList();
        // Just one archive is missing before the count ends, so the line is the plain one, without
        // the remark about a run of missing archives.
        QTest::newRow("Num.txt above what is published")
            << "/ahead/au/" << false << 1 << qint64(4)
            << (allOk + QStringList{QStringLiteral(
                            "ACTUALIZACION3.zip: FAULT: missing (the server answered 404)")})
            << QStringList();
        // The check has to look past the count to find these. Archive and signature are reported
        // separately, which makes two faults for one update.
        QTest::newRow("files served beyond a lowered count")
            << "/lowered/au/" << false << 1 << qint64(2)
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: ok"),
                           QStringLiteral("ACTUALIZACION1.zip: ok"),
                           QStringLiteral("ACTUALIZACION2.zip: FAULT: served beyond the count "
                                          "(Num.txt says 2)"),
                           QStringLiteral("ACTUALIZACION2.zip.minisig: FAULT: served beyond the "
                                          "count (Num.txt says 2)")}
            << QStringList();
        // Repeated bytes may be intended, so they draw a warning and the exit code stays 0.
        QTest::newRow("the same archive published twice")
            << "/twice/au/" << false << 0 << qint64(4)
            << (allOk + QStringList{QStringLiteral("ACTUALIZACION3.zip: ok")})
            << QStringList{QStringLiteral(
                   "warning: ACTUALIZACION3.zip: the same bytes as ACTUALIZACION2.zip")};
        // Four missing in a row end the check, the first one named and three more counted: with
        // three archives served, number 3 is named and 4, 5 and 6 are the next three. It is a
        // single line and a single fault, and the work stays small whatever Num.txt claims.
        const QString runOfMissing =
            QStringLiteral("ACTUALIZACION%1.zip: FAULT: missing (the server answered 404), as "
                           "are the next 3; the check stops there");
        QTest::newRow("a count in the millions")
            << "/million/au/" << false << 1 << qint64(1000000)
            << (allOk + QStringList{runOfMissing.arg(3)}) << QStringList();
        // The closing line must print the count back digit for digit, so it has to survive reading
        // and printing without overflow. Nothing is served here, so the run of missing archives
        // starts at 0.
        QTest::newRow("the largest count there is")
            << "/hostile/au/" << false << 1 << qint64(9223372036854775807)
            << QStringList{runOfMissing.arg(0)} << QStringList();
        // Num.txt is redirected too, but the closing line still names the address that was asked;
        // only the archive lines tell where the bytes came from.
        QTest::newRow("redirect to a mirror")
            << "/moved/au/" << false << 0 << qint64(3)
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: ok (served from "
                                          "{base}/mirror/au/ACTUALIZACION0.zip)"),
                           QStringLiteral("ACTUALIZACION1.zip: ok (served from "
                                          "{base}/mirror/au/ACTUALIZACION1.zip)"),
                           QStringLiteral("ACTUALIZACION2.zip: ok (served from "
                                          "{base}/mirror/au/ACTUALIZACION2.zip)")}
            << QStringList();
        // The old update 1 carries a valid signature of the same key, so only the comparison with
        // the folder can tell it from the current one. Update 2 gets no line of its own: the
        // served count of 2 ends before it, and the difference shows in the Num.txt line.
        QTest::newRow("stale copy against the folder")
            << "/stale/au/" << true << 1 << qint64(2)
            << QStringList{QStringLiteral("Num.txt: FAULT: the server serves 2, {pub} holds 3"),
                           QStringLiteral("ACTUALIZACION0.zip: ok"),
                           QStringLiteral("ACTUALIZACION1.zip: FAULT: not the copy {pub} holds")}
            << QStringList();
    }
    void address()
    {
        QFETCH(QString, location);
        QFETCH(bool, againstFolder);
        QFETCH(int, exitCode);
        QFETCH(qint64, count);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, warnings);
        if (!m_nginx)
            QSKIP("nginx is not installed (scripts/install-deps installs it)");

        // published() is the current folder, so the same rows can be judged with and without a
        // local copy to compare with.
        const ToolRun run =
            check(location, againstFolder ? QStringList{QStringLiteral("--folder"), published()}
                                          : QStringList());
        // The output is captured and not shown on a terminal, so a carriage return or an escape
        // character would mean that progress display had slipped into it.
        QVERIFY2(!run.out.contains('\r') && !run.out.contains('\033'), "progress off a terminal");
        // Standard error holds the tool's own last word on a fault, and nothing from Qt or the
        // transfer code.
        for (const QByteArray &line : run.err.split('\n')) {
            // Splitting at the line ends leaves an empty piece after the last one, hence the
            // allowance for empty lines.
            QVERIFY2(line.isEmpty() || line.startsWith("soraveller-publish: "),
                     run.err.constData());
        }
        QStringList printed = QString::fromLocal8Bit(run.out).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(!printed.isEmpty());
        // The closing line is taken off so that it is not counted among the verdicts; the test
        // above makes sure there is a line to take.
        const QString last = printed.takeLast();
        QStringList verdicts, warned;
        // Verdicts and warnings keep their order within their own list; how the two are
        // interleaved is not tested.
        for (const QString &line : std::as_const(printed))
            (line.startsWith(QStringLiteral("warning: ")) ? warned : verdicts) << line;

        const QString base = m_nginx->url(QString());
        // Comparing sizes first catches surplus lines and keeps the index below within range.
        QCOMPARE(verdicts.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            // replace changes the string in place, so it works on a copy and the row's list stays
            // as it was.
            const QString expected = QString(lines[i])
                                         .replace(QStringLiteral("{base}"), base)
                                         .replace(QStringLiteral("{pub}"), published());
            QVERIFY2(verdicts[i].startsWith(expected), qPrintable(verdicts[i]));
        }
        QCOMPARE(warned.size(), warnings.size());
        for (int i = 0; i < warnings.size(); ++i)
            QVERIFY2(warned[i].startsWith(warnings[i]), qPrintable(warned[i]));
        // Counted from the lines printed, so the total in the closing line is held against what
        // the tool really reported. The altered archive row, for one, must end in "1 fault(s), 0
        // warning(s).".
        const int faults = int(verdicts.filter(QStringLiteral(": FAULT: ")).size());
        QCOMPARE(last, QStringLiteral("Num.txt: %1 at %2; %3 fault(s), %4 warning(s).")
                           .arg(count)
                           .arg(m_nginx->url(location))
                           .arg(faults)
                           .arg(warnings.size()));
        // Tested last, so that a wrong verdict is reported with its text before a bare number is.
        QCOMPARE(run.exitCode, exitCode);
    }

    // What a player who installed every update before it meets, held against each archive
    // served: with both keys given, the two keys' archives verify and only that is faulted.
    void addressHeldAsPlayersMeetIt_data()
    {
        // File names of public keys in the work folder; each becomes a --public-key argument of
        // its own.
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("lines"); // each by its start, the last one whole
        const QStringList earlier{QStringLiteral("ACTUALIZACION0.zip: ok"),
                                  QStringLiteral("ACTUALIZACION1.zip: ok"),
                                  QStringLiteral("ACTUALIZACION2.zip: ok")};
        // Both signatures verify here, so the check gets as far as the contents. "Data" and "data"
        // count as the same name, and ACTUALIZACION0.zip appears as update 1 because the text for
        // people counts from one.
        QTest::newRow("both keys: a file where a folder is, an updater.ini without a server")
            << QStringList{QStringLiteral("k.pub"), QStringLiteral("second.pub")}
            << (earlier +
                QStringList{QStringLiteral("ACTUALIZACION3.zip: FAULT: entry \"Data\" is a file "
                                           "where ACTUALIZACION0.zip (update 1) makes a folder "
                                           "(for \"data/file0.txt\")"),
                            QStringLiteral("ACTUALIZACION4.zip: FAULT: updater.ini in the archive "
                                           "replaces every player's own, and players read no "
                                           "server from it"),
                            QStringLiteral("Num.txt: 5 at {address}; 2 fault(s), 0 warning(s).")});
        // The same folder, but the two archives are refused for their signature, so the faults
        // about their contents do not appear. The total is 2 in both rows, for different reasons.
        QTest::newRow("the first key alone: the second key's archives refused")
            << QStringList{QStringLiteral("k.pub")}
            << (earlier +
                QStringList{
                    QStringLiteral("ACTUALIZACION3.zip: FAULT: signed with key id {second}, "
                                   "not with the key given"),
                    QStringLiteral("ACTUALIZACION4.zip: FAULT: signed with key id {second}"),
                    QStringLiteral("Num.txt: 5 at {address}; 2 fault(s), 0 warning(s).")});
    }
    void addressHeldAsPlayersMeetIt()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, lines);
        if (!m_nginx)
            QSKIP("nginx is not installed (scripts/install-deps installs it)");
        const QString address = m_nginx->url(QStringLiteral("/strands/au/"));
        QStringList arguments{QStringLiteral("check"), address};
        for (const QString &key : keys)
            arguments << QStringLiteral("--public-key") << path(key);
        // Run directly and not through check(), which always passes k.pub and only that one.
        const ToolRun run = ToolRun::run(kTool, arguments);
        QCOMPARE(run.exitCode, 1);
        const QStringList printed =
            QString::fromLocal8Bit(run.out).split(u'\n', Qt::SkipEmptyParts);
        // Warnings are not sorted out here: the closing lines expect none, so a stray one would
        // already make the number of lines wrong.
        QCOMPARE(printed.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            const QString expected =
                QString(lines[i])
                    .replace(QStringLiteral("{address}"), address)
                    .replace(QStringLiteral("{second}"), Minisign::keyIdText(m_second.keyId()));
            QVERIFY2(printed[i].startsWith(expected), qPrintable(printed[i]));
        }
    }

    // Where the address is wrong, the tool says what it asked and what to give instead; several
    // addresses are each checked, then what they serve compared.
    void addresses_data()
    {
        // Paths below the server's base address; a row with more than one puts them into a single
        // run of the tool.
        QTest::addColumn<QStringList>("locations");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("outSays"); // {base}: the server's own address
        QTest::addColumn<QStringList>("errSays");
        // Nothing could be checked, so the explanation is expected on standard error. The text
        // must include the corrected address, ready to be used.
        QTest::newRow("the address of Num.txt itself")
            << QStringList{QStringLiteral("/au/Num.txt")} << 1 << QStringList()
            << QStringList{QStringLiteral("names a file; check takes the address of the folder "
                                          "that holds Num.txt and the archives: {base}/au/\n")};
        QTest::newRow("a folder the server does not have")
            << QStringList{QStringLiteral("/nothing/au/")} << 1 << QStringList()
            << QStringList{QStringLiteral("Num.txt: the server answered 404 (asked at "
                                          "{base}/nothing/au/Num.txt)")};
        // The leading and trailing line breaks in the last text make it match as a whole line.
        QTest::newRow("two addresses serving the same")
            << QStringList{QStringLiteral("/au/"), QStringLiteral("/mirror/au/")} << 0
            << QStringList{QStringLiteral("Num.txt: 3 at {base}/au/; 0 fault(s)"),
                           QStringLiteral("Num.txt: 3 at {base}/mirror/au/; 0 fault(s)"),
                           QStringLiteral("\n2 addresses compared; 0 difference(s).\n")}
            << QStringList();
        // The five differences are the count, archive and signature of update 1, and archive and
        // signature of update 2. The old copy is consistent in itself and properly signed, so it
        // takes the comparison to show that it is behind.
        QTest::newRow("a mirror still serving an old copy")
            << QStringList{QStringLiteral("/au/"), QStringLiteral("/stale/au/")} << 1
            << QStringList{QStringLiteral("Num.txt: FAULT: {base}/stale/au/ serves 2, {base}/au/ "
                                          "serves 3"),
                           QStringLiteral("ACTUALIZACION1.zip: FAULT: {base}/stale/au/ serves "
                                          "other bytes than {base}/au/"),
                           QStringLiteral("ACTUALIZACION1.zip.minisig: FAULT: {base}/stale/au/ "
                                          "serves other bytes than {base}/au/"),
                           QStringLiteral("ACTUALIZACION2.zip: FAULT: served at {base}/au/ but "
                                          "not at {base}/stale/au/"),
                           QStringLiteral("ACTUALIZACION2.zip.minisig: FAULT: served at "
                                          "{base}/au/ but not at {base}/stale/au/"),
                           QStringLiteral("\n2 addresses compared; 5 difference(s).\n")}
            << QStringList();
    }
    void addresses()
    {
        QFETCH(QStringList, locations);
        QFETCH(int, exitCode);
        QFETCH(QStringList, outSays);
        QFETCH(QStringList, errSays);
        if (!m_nginx)
            QSKIP("nginx is not installed (scripts/install-deps installs it)");
        QStringList arguments{QStringLiteral("check")};
        for (const QString &location : locations)
            arguments << m_nginx->url(location);
        // One key serves for the whole list of addresses, and the comparison is part of the same
        // run.
        const ToolRun run =
            ToolRun::run(kTool, arguments + QStringList{QStringLiteral("--public-key"),
                                                        path(QStringLiteral("k.pub"))});
        const QString base = m_nginx->url(QString());
        const QString out = QString::fromLocal8Bit(run.out);
        const QString err = QString::fromLocal8Bit(run.err);
        // These are searched for anywhere in the output, so a row lists only the lines that matter
        // to it; neither their order nor further lines are tested.
        for (const QString &said : outSays)
            QVERIFY2(out.contains(QString(said).replace(QStringLiteral("{base}"), base)),
                     qPrintable(out));
        for (const QString &said : errSays)
            QVERIFY2(err.contains(QString(said).replace(QStringLiteral("{base}"), base)),
                     qPrintable(err));
        QCOMPARE(run.exitCode, exitCode);
    }

    // A check that outlasts its time limit stops with a line that says so, between archives or
    // in the middle of a download.
    void timeLimit_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<QByteArray>("out");
        // With a limit of 0 the time is up before any archive is fetched. Num.txt has been read
        // all the same, since the message knows that 3 archives are left.
        QTest::newRow("before the first archive")
            << QStringLiteral("/au/") << QStringLiteral("0")
            << QByteArray("ACTUALIZACION0.zip: FAULT: not checked: the check has run out of its "
                          "time limit (0 s); 3 archive(s) from here on are left unchecked");
        // The rate limit makes the one archive take over a minute and a half, so the limit strikes
        // in the middle of it. An archive cut off like this counts as unchecked, hence 1.
        QTest::newRow("during a download")
            << QStringLiteral("/slow/au/") << QStringLiteral("1")
            << QByteArray("ACTUALIZACION0.zip: FAULT: not checked: the check has run out of its "
                          "time limit (1 s); 1 archive(s) from here on are left unchecked");
    }
    void timeLimit()
    {
        QFETCH(QString, location);
        QFETCH(QString, seconds);
        QFETCH(QByteArray, out);
        if (!m_nginx)
            QSKIP("nginx is not installed (scripts/install-deps installs it)");
        const ToolRun run = check(location, {QStringLiteral("--time-limit"), seconds});
        QCOMPARE(run.exitCode, 1);
        // The message has to be the very first output, so no verdict may come before it.
        QVERIFY2(run.out.startsWith(out), run.out.constData());
    }

    void largeArchiveServedInFlatMemory()
    {
        if (!m_nginx)
            QSKIP("nginx is not installed (scripts/install-deps installs it)");
        const QString big = path(QStringLiteral("big.zip"));
        // Five times 32 MiB, 160 MiB in all, is two and a half times the memory bound.
        QVERIFY(LargeZip::write(big, 5, qint64(32) << 20));
        // Publishing happens inside the test's own process, so its memory does not enter into the
        // figure measured for the tool.
        QVERIFY(m_publisher.add(path(QStringLiteral("big")), big, path(QStringLiteral("k.key")), 1)
                    .ok());
        QFile::remove(big);
        const ToolRun run = check(QStringLiteral("/big/au/"));
        QCOMPARE(run.exitCode, 0);
        // The line break right after ok excludes a remark such as the one for an archive without
        // an index.
        QVERIFY(run.out.startsWith("ACTUALIZACION0.zip: ok\n"));
        // A negative figure means that nothing was measured. It would pass the comparison below,
        // so it has to fail here first.
        QVERIFY2(run.peakKiB >= 0, "GNU time measures it (scripts/install-deps installs it)");
        QVERIFY2(run.peakKiB < kMemoryBoundKiB,
                 qPrintable(QStringLiteral("check peaked at %1 KiB").arg(run.peakKiB)));
    }

    // Rows go from the strongest rule to the weakest: directives that forbid reuse, then s-maxage,
    // max-age, Expires, and last the age of the file.
    void cacheLifetime_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<qint64>("seconds"); // -1: no ground for keeping a copy

        QTest::newRow("no-cache over max-age")
            << QByteArray("Cache-Control: max-age=3600, no-cache") << qint64(0);
        QTest::newRow("private") << QByteArray("Cache-Control: private, max-age=3600") << qint64(0);
        QTest::newRow("no-store") << QByteArray("Cache-Control: no-store") << qint64(0);
        QTest::newRow("max-age") << QByteArray("Cache-Control: public, max-age=600") << qint64(600);
        // The quotes around the number must be accepted as well: s-maxage is meant for shared
        // caches and wins with 7200 over 60.
        QTest::newRow("s-maxage over max-age")
            << QByteArray("Cache-Control: max-age=60, s-maxage=\"7200\"") << qint64(7200);
        // Expires minus Date would give 3600 here, so a result of 60 shows that max-age was used.
        QTest::newRow("max-age over Expires")
            << QByteArray("Cache-Control: max-age=60\nDate: Wed, 16 Dec 2026 06:00:00 GMT\n"
                          "Expires: Wed, 16 Dec 2026 07:00:00 GMT")
            << qint64(60);
        QTest::newRow("Expires against Date")
            << QByteArray("Date: Wed, 16 Dec 2026 06:00:00 GMT\n"
                          "Expires: Wed, 16 Dec 2026 07:00:00 GMT")
            << qint64(3600);
        // A value that is no date counts as already expired. That is 0, not the -1 of a response
        // that says nothing.
        QTest::newRow("Expires not a date") << QByteArray("Expires: 0") << qint64(0);
        // From 14 to 16 December at the same hour is 172800 seconds, and a tenth of that is 17280.
        QTest::newRow("a tenth of the time since Last-Modified")
            << QByteArray("Date: Wed, 16 Dec 2026 06:00:00 GMT\n"
                          "Last-Modified: Mon, 14 Dec 2026 06:00:00 GMT")
            << qint64(17280);
        QTest::newRow("nothing to go on") << QByteArray("Content-Type: text/plain") << qint64(-1);
    }
    void cacheLifetime()
    {
        QFETCH(QByteArray, headers);
        QFETCH(qint64, seconds);
        ServedHeaders::Headers parsed;
        // Split at the first colon only, because the dates hold colons of their own. Trimming
        // takes away the space that follows the header's name.
        for (const QByteArray &line : headers.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            parsed.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        // Any time well after the dates above: a Date given must win over it.
        const QDateTime now(QDate(2027, 6, 1), QTime(0, 0), Qt::UTC);
        const auto lifetime = ServedHeaders::sharedCacheLifetime(parsed, now);
        // An empty result becomes -1, which keeps "no ground for keeping a copy" apart from a
        // lifetime of 0.
        QCOMPARE(lifetime.value_or(-1), seconds);
    }
};

// A main without a GUI application, so the test needs no display. The moc file is included because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerCheck)
#include "test_servercheck.moc"
