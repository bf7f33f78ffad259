/*
 * Checks a publishing tool for signed update archives, from making a key to what a player's
 * updater installs. Most tests build an Operator, which owns a temporary work folder and a
 * Publisher, run a step on its srv/ folder, then compare the outcome, the printed lines and the
 * bytes left in that folder. Others start the built command line tool as its own process, or serve
 * the folder to the real updater through WindowRig. Data-driven tests pair a _data function, which
 * lists rows, with a slot that fetches one row and runs it on a fresh folder. State lives in that
 * one Operator or TempFolder, so order matters inside a test: damage is done first, the folder is
 * recorded next, and the step under test comes last.
 */
#include "IndexWriter.h"
#include "ProgressLine.h"
#include "Publisher.h"
#include "formats/ArchiveIndex.h"
#include "formats/Minisign.h"
#include "formats/ZipDirectory.h"
#include "signing/MinisignSigner.h"
#include "source/ServerLayout.h"
#include "support/LargeZip.h"
#include "support/PseudoRandom.h"
#include "support/SigningFixture.h"
#include "support/StockMinisign.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/UpdateRig.h"
#include "support/WindowRig.h"
#include "support/ZipFixture.h"
#include "util/Version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <zlib.h>

namespace {

// The operator's tool on a work folder: input archives, key files and the server folder srv/.
struct Operator
{
    // Members are built before this body runs, so work already has its path when srv/ is made
    // inside it. The folder starts without a Num.txt, which is the state the first add expects.
    Operator() { QDir().mkpath(server()); }

    QString path(const QString &name) const { return work.filePath(name); }
    QString server() const { return work.filePath(QStringLiteral("srv")); }
    // in<i>.zip, holding what update i installs.
    QString archive(int i)
    {
        // Writes in<i>.zip afresh on each call, replacing whatever the test had put there. A test
        // that wants a damaged input must therefore call this first, spoil the file afterwards,
        // and then call publisher.add itself, since Operator::add comes through here again.
        const QString name = QStringLiteral("in%1.zip").arg(i);
        work.write(name, UpdateRig::archive(i));
        return path(name);
    }
    // <stem>.key and <stem>.pub
    Outcome keygen(const QString &stem, bool encrypt = false)
    {
        // Appends what keygen prints to printed. The last line is the PublicKey= line for an
        // updater.ini, and checkReportsTheWholeFolder relies on a key without a password taking
        // three lines, so that a second keygen starts at index 3.
        return publisher.keygen(path(stem + QStringLiteral(".key")),
                                path(stem + QStringLiteral(".pub")), encrypt);
    }
    // Publishes in<i>.zip with the secret key <stem>.key.
    Outcome add(int i, const QString &stem = QStringLiteral("k"),
                const Publisher::AddOptions &options = Publisher::AddOptions())
    {
        // The number i picks the input archive and not the slot it lands in, which follows from
        // Num.txt. After add(0), add(1) and add(2), another add(1) publishes the bytes of update 1
        // as ACTUALIZACION3.zip.
        return publisher.add(server(), archive(i), path(stem + QStringLiteral(".key")), 1, options);
    }
    // The key id keygen printed for <stem>, from its .pub file.
    QString keyId(const QString &stem) const
    {
        // Gives an empty string when the .pub file cannot be parsed, so a message check built from
        // it would then look for the text without any id.
        const auto key = Minisign::parsePublicKey(work.read(stem + QStringLiteral(".pub")));
        return key ? Minisign::keyIdText(key->keyId) : QString();
    }
    Outcome check(const QString &stem = QStringLiteral("k"))
    {
        // Checks the whole of srv/ against one public key. The default stem is the usual folder
        // key, and a test that signed with another key passes its own stem.
        return publisher.check(server(), path(stem + QStringLiteral(".pub")));
    }
    // The raw bytes of Num.txt, untrimmed, so comparing with "3" also proves that add writes no
    // newline or space after the count.
    QByteArray count() const { return work.read(QStringLiteral("srv/Num.txt")); }
    // The PublicKey line's value for <stem>, from its .pub file.
    QByteArray keyLine(const QString &stem) const
    {
        // A minisign public key file has a comment on its first line and the key on its second,
        // hence value(1). Should the second line be absent, value gives an empty array instead of
        // failing an assertion, and trimmed drops a carriage return if there is one.
        return work.read(stem + QStringLiteral(".pub")).split('\n').value(1).trimmed();
    }
    // An updater.ini that keeps players on a server and trusts keys.
    static QByteArray iniFor(const QByteArray &keys)
    {
        // The keys go in as given, so two of them joined by a space make a PublicKey line that
        // trusts both. The lines end in CR LF, while the rows of addRefusesWhatStrandsPlayers end
        // theirs in a bare newline, so both forms get read.
        return "UpdateServerBase=https://updates.example.org/au/\r\nPublicKey=" + keys + "\r\n";
    }

    // <stem>.key sealed with the password "pw" at a cost a test can afford, and <stem>.pub.
    void sealedKey(const QString &stem)
    {
        // Writes the pair through MinisignSigner and not through keygen, so nothing is added to
        // printed. QVERIFY returns only from the function it stands in: if writing fails, the test
        // is marked failed but the caller runs on, with password still unset.
        QVERIFY(MinisignSigner::generate()
                    .writeKeyFiles(path(stem + QStringLiteral(".pub")),
                                   path(stem + QStringLiteral(".key")), "pw", {524288, 16777216})
                    .ok());
        password = "pw";
    }
    // Every file of srv/ with its bytes, to tell that nothing was touched.
    QMap<QString, QByteArray> serverFiles() const
    {
        // Hidden files are listed too, because the copies that add stages begin with a dot and a
        // leftover one must show up as a difference. Only plain files count, so a folder made
        // inside srv/ does not appear here. The map is ordered by name, so two snapshots compare
        // equal exactly when names and bytes agree.
        QMap<QString, QByteArray> files;
        for (const QString &name : QDir(server()).entryList(QDir::Files | QDir::Hidden))
            files[name] = work.read(QStringLiteral("srv/") + name);
        return files;
    }

    // Declared before publisher, so it is built earlier and destroyed later: the folder outlives
    // the object that works in it.
    TempFolder work;
    // Collects every printed line in order and is not emptied by itself. Tests clear it just
    // before the step they look at, because they then read lines by index.
    QStringList printed;
    // Read at the moment the publisher asks, so a test can change it between two calls, as
    // encryptedKeyNeedsItsPassword does with a wrong password and then the right one.
    QByteArray password;
    int asked = 0; // how often the password was asked for
    // Both callbacks hold the address of this Operator and touch printed, password and asked,
    // which is why publisher is declared after them. Copying or moving an Operator would leave the
    // callbacks writing into the first one, so it is passed by reference.
    Publisher publisher{[this](const QString &line) { printed << line; },
                        [this](bool, QByteArray *given) {
                            // Counted before the answer is given. A test sets asked to 0, runs a
                            // step that must be refused, and then expects 0, which proves that the
                            // refusal came before the operator was bothered for a password.
                            ++asked;
                            *given = password;
                            return Outcome::success();
                        }};
};

// How the operator's archive of deflated entries was made.
enum class Zipper { Libarchive, PythonZip64, InfoZipZip64 };

// The operator's deflated files: noise and text, so that chunks of both kinds are made, a file
// of a few bytes and an empty one.
QList<QPair<QByteArray, QByteArray>> deflatedFiles()
{
    // The multiplication scatters the numbers so that the lines differ but still compress well: i
    // = 1 gives 7919, and i = 13 gives 102947 % 100003 = 2944. At about 30 bytes a line the loop
    // stops near i = 24000, where i * 7919 is about 190 million and still fits an int.
    QByteArray text;
    for (int i = 0; text.size() < 700 * 1024; ++i)
        text += "line " + QByteArray::number(i * 7919 % 100003) + " of the patch notes\n";
    // Must return the same bytes on each call, since one call makes the input and another gives
    // the expected content. The order matters as well: tests take the first file, and entry 0 of
    // the index, to be data/pack.dat. That file is 600 KiB of noise followed by at least 700 KiB
    // of text, so its chunks range from hardly compressible to highly compressible.
    return {{"data/pack.dat", pseudoRandom(600 * 1024, 7) + text},
            {"data/note.txt", "a note"},
            {"data/empty.txt", QByteArray()}};
}

// in.zip in work, as the zipper makes it; false when it cannot (Python missing).
bool writeDeflatedInput(Operator &op, Zipper zipper)
{
    // Leaves op's work folder with an in.zip holding the three files in the order of
    // deflatedFiles. The libarchive way needs no outside program, which is why tests that only
    // want some deflated archive use it and can demand success.
    const auto files = deflatedFiles();
    if (zipper == Zipper::Libarchive)
        return ZipFixture::writeDeflated(op.path(QStringLiteral("in.zip")), files);
    const QString program =
        zipper == Zipper::PythonZip64 ? QStringLiteral("python3") : QStringLiteral("zip");
    // False covers both a program that is not installed and, further down, a run that fails or
    // takes too long; addPublishesEntriesInChunks skips the row in either case.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return false;
    // The outside programs read from disk, so the three files are laid out under files/ with the
    // relative paths they are to have inside the archive.
    for (const auto &file : files)
        op.work.write(QStringLiteral("files/") + QString::fromLatin1(file.first), file.second);
    if (zipper == Zipper::InfoZipZip64) {
        // -fz: Zip64 fields in every header, and the Zip64 end records.
        QProcess zip;
        // Running inside files/ lets the names be given as data/pack.dat and so on, which is what
        // zip stores. From another folder the entry names would carry a prefix and no longer match
        // deflatedFiles.
        zip.setWorkingDirectory(op.path(QStringLiteral("files")));
        zip.start(program, {QStringLiteral("-q"), QStringLiteral("-fz"), QStringLiteral("-r"),
                            op.path(QStringLiteral("in.zip")), QStringLiteral("data/pack.dat"),
                            QStringLiteral("data/note.txt"), QStringLiteral("data/empty.txt")});
        return zip.waitForFinished(60000) && zip.exitCode() == 0;
    }
    // The script takes the archive path as argv[1], the folder of loose files as argv[2] and the
    // entry names from argv[3] on. With force_zip64 it writes Zip64 size fields even for entries
    // of a few bytes, so small files exercise that form of header.
    const ToolRun made = ToolRun::run(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                        "    for name in sys.argv[3:]:\n"
                        "        with open(sys.argv[2] + '/' + name, 'rb') as f, "
                        "z.open(name, 'w', force_zip64=True) as out:\n"
                        "            out.write(f.read())\n"),
         op.path(QStringLiteral("in.zip")), op.path(QStringLiteral("files")),
         QStringLiteral("data/pack.dat"), QStringLiteral("data/note.txt"),
         QStringLiteral("data/empty.txt")});
    return made.exitCode == 0;
}

// The bytes a fresh raw inflater makes of compressed, and whether they end the stream; nothing
// when they are not a whole run of deflate blocks.
std::optional<QPair<QByteArray, bool>> inflateAlone(const QByteArray &compressed, qint64 most)
{
    // Starting from a zeroed stream for each chunk is the point: a chunk that refers back to data
    // of the chunk before it has no history to draw on and fails here, while one inflated as part
    // of the whole entry would pass.
    z_stream stream{};
    // Negative window bits tell zlib to expect raw deflate data with no zlib header or checksum,
    // which is how a ZIP entry holds it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    // One byte more than expected, so that output which is too long can be seen. If the index says
    // 100 bytes and the chunk inflates to 101, all 101 are returned and the caller's size
    // comparison fails, where a buffer of exactly 100 would have hidden the surplus.
    QByteArray out(most + 1, Qt::Uninitialized);
    // zlib's input pointer is not const by default although inflate only reads through it, so the
    // cast does not let compressed be changed.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // A chunk that ends on a flush gives Z_OK, since the stream could go on; the entry's last
    // chunk gives Z_STREAM_END. That difference becomes the bool in the result.
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    const qint64 made = qint64(stream.total_out);
    // Input left over means that the range holds more than inflate could use, either bytes after
    // the end of the stream or more output than the buffer takes. Either way the chunk's bounds
    // are not what the index claimed.
    const bool whole = stream.avail_in == 0;
    inflateEnd(&stream);
    // Checked after inflateEnd so that every path past a successful inflateInit2 frees zlib's
    // state. An empty input also ends here, because zlib reports that it made no progress with
    // Z_BUF_ERROR.
    if ((status != Z_OK && status != Z_STREAM_END) || !whole)
        return std::nullopt;
    return qMakePair(out.left(made), status == Z_STREAM_END);
}

// The path of the built tool comes from a macro that the build has to define as a string. Tests
// that need exit codes, separate output streams, signals or memory figures run this program
// instead of calling Publisher.
const QString kTool = QString::fromUtf8(SORAVELLER_PUBLISH_EXE);
// What the operator's tool may hold at its peak, whatever the archive's size.
constexpr qint64 kMemoryBoundKiB = 64 * 1024;

// Lets QCryptographicHash read from the open file instead of loading it, so the large archive is
// never held whole by the test itself. The result is empty when the file cannot be opened or read.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// How a publishing step is made to fail.
enum class Fault {
    HostileArchive,
    LinkInArchive,
    AtOddsWithItself,       // a file, then a path through it: every player would stop there
    FolderWhereUpdaterIs,   // a folder where the updater's executable stands
    NotAZip,
    // Made by a folder that bears the signature's name, so add meets something in slot 1 although
    // the count is still 1.
    SignatureBlocked,
    CountNotANumber,
};
// How a server folder and its Num.txt have come to disagree.
enum class Disagreement {
    CountMissing,
    CountLowered,
    SignatureBeyond,
    ArchiveMissingBelow,
    OtherCase,
    NoFolder,
};
// What is made of three published updates before a check of the folder.
enum class Afterwards { Nothing, SameBytesAgain, OtherKey, Leftover };
// An archive that add must refuse before it asks for the password (links and names out of the
// folder: failedStepsLeaveTheCount).
enum class Mistake {
    // Each value from here to EmptyZip spoils the archive itself, in ways players would also run
    // into; the last two are sound archives that only clash with what is already published, which
    // is why their rows expect no quoted player message.
    EmptyFile,
    TextFile,
    TruncatedZip,
    TarGz,
    DeviceName,
    CounterEntry,
    EmptyZip,
    Repeat,
    SameAsAnotherArchive,
};
// Which key signs the next update of a folder signed with k so far.
enum class NextKey { Same, SameSaidNew, Other, OtherSaidNew, OtherSaidNewUnlisted, OtherSaidNewYes };
// What resign is asked to mend.
enum class Mend {
    // The only value for which resign must succeed. The others each change one thing about that
    // same release or about the call, and must be refused with the folder left as it was.
    WrongKey,
    ArchiveChangedSince,
    OldKeyNotTheOneThatSigned,
    NotPublished,
    ThirdKey,
    IndexChangedSince,
};
// A release signed by the stock tool, before the index command is run on it.
enum class OldRelease { WithoutIndices, OneIndexChanged, OneArchiveOfAnotherKey };
// What lies beside update 0's archive as its index when the folder is checked.
enum class Beside {
    // OwnIndex and Nothing are the two states that check accepts; the remaining ones must each
    // give a fault line of the index's own, while the archive beside it still counts as ok.
    OwnIndex,
    Nothing,
    ChangedAfterSigning,
    SignedByAnotherKey,
    OtherArchivesIndex,  // update 1's index with its signature
    SpansOfOtherArchive, // update 1's index, signed for update 0's name
    NoSignature,
};

using Entries = QList<ZipFixture::Entry>;

// Takes the entry by value and hands it back changed, so that a row can mark a name as UTF-8
// inside a braced list of entries.
ZipFixture::Entry flagged(ZipFixture::Entry entry)
{
    entry.utf8Flag = true;
    return entry;
}

// A server folder published apart from the code under test: each archive with a signature by
// the test-side signer, and Num.txt.
void publishSigned(TempFolder &work, const QString &folder, const QList<Entries> &archives,
                   const SigningFixture &signer)
{
    // Creates the folder even for an empty list of archives, so that Num.txt can be written in it.
    QDir(work.filePath(folder)).mkpath(QStringLiteral("."));
    for (qsizetype i = 0; i < archives.size(); ++i) {
        // The slot is the position in the list: archives[0] becomes ACTUALIZACION0.zip. The
        // signature's trusted comment is made for this bare name, which binds the bytes to their
        // slot; moving the pair to another number would be a fault.
        const QByteArray name = ServerLayout::archiveName(double(i)).toLatin1();
        const QByteArray bytes = ZipFixture::build(archives[i]);
        work.write(folder + u'/' + QString::fromLatin1(name), bytes);
        work.write(folder + u'/' + QString::fromLatin1(name) + QStringLiteral(".minisig"),
                   signer.sign(bytes, SigningFixture::trustedCommentFor(name)));
    }
    // The count is the number of archives, one more than the last slot, so two archives give 0 and
    // 1 with Num.txt at 2. No index is written for them, so check reports each sound archive as ok
    // with a note, and expected lines compare by their start only.
    work.write(folder + QStringLiteral("/Num.txt"), QByteArray::number(archives.size()));
}

} // namespace

// Qt must know these types to carry them in a test table's columns and hand them back through
// QFETCH. The macro specialises a Qt template, so it has to stand outside the unnamed namespace,
// after the types are complete.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Disagreement)
Q_DECLARE_METATYPE(Afterwards)
Q_DECLARE_METATYPE(Mistake)
Q_DECLARE_METATYPE(NextKey)
Q_DECLARE_METATYPE(Mend)
Q_DECLARE_METATYPE(OldRelease)
Q_DECLARE_METATYPE(Zipper)
Q_DECLARE_METATYPE(Beside)
Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(QList<Entries>)

class TestPublish : public QObject
{
    Q_OBJECT

private slots:
    // Joins both ends of the chain: what Publisher writes to srv/ is served as it stands to the
    // updater's own window. It would catch a disagreement over names, signatures or the key line
    // that each side's own tests could miss.
    void roundTripThroughTheUpdater()
    {
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        const QString keyLine = op.printed.last();
        QVERIFY(keyLine.startsWith(QStringLiteral("PublicKey=RW")));
        for (int i = 0; i < 3; ++i)
            QVERIFY(op.add(i).ok());
        QCOMPARE(op.count(), QByteArray("3"));
        QVERIFY(op.check().ok());

        // The real updater installs what was published, trusting the operator's key only.
        WindowRig rig;
        // Hidden files are left out of this listing, so only what is meant to be public is served.
        for (const QString &name : QDir(op.server()).entryList(QDir::Files))
            rig.server.serve(UpdateRig::serverPath(name),
                             op.work.read(QStringLiteral("srv/") + name));
        // PublicKey= is ten characters long, and what follows them is the bare key, as the setting
        // expects it.
        rig.services.settings.publicKey = keyLine.mid(int(qstrlen("PublicKey=")));
        rig.prompts.answers = {true, false};
        QVERIFY(rig.show());
        rig.clickCheck();
        QCOMPARE(rig.counter(), QByteArray("3"));
        // The counter alone could move without an install, so the content of the last update's
        // file is looked at as well. Updates count from 0, hence file2.txt for the third one.
        QCOMPARE(rig.folder.read(QStringLiteral("data/file2.txt")), QByteArray("update 2"));
    }

    void encryptedKeyNeedsItsPassword()
    {
        // The same key file is used three times and only the answer to the password question
        // changes. The refused add must leave slot 0 free, so that the next one, with the right
        // password, takes it and the count becomes 1.
        Operator op;
        op.password = "correct horse";
        QVERIFY(op.keygen(QStringLiteral("e"), true).ok());
        op.password = "wrong";
        QVERIFY(!op.add(0, QStringLiteral("e")).ok());
        QVERIFY(!op.work.exists(QStringLiteral("srv/ACTUALIZACION0.zip")));
        op.password = "correct horse";
        QVERIFY(op.add(0, QStringLiteral("e")).ok());
        QCOMPARE(op.count(), QByteArray("1"));
    }

    void failedStepsLeaveTheCount_data()
    {
        // Each text in says must occur somewhere in the failure's message, so a row fixes the
        // parts that matter to an operator and leaves the rest of the wording open.
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("says");
        QTest::newRow("hostile archive")
            << Fault::HostileArchive
            << QStringList{QStringLiteral("climbs out of the game folder"),
                           QStringLiteral("Players would see \"La entrada «../outside.txt»")};
        QTest::newRow("archive with a link")
            << Fault::LinkInArchive << QStringList{QStringLiteral("\"data/copia.txt\" is a link")};
        QTest::newRow("archive at odds with itself")
            << Fault::AtOddsWithItself
            << QStringList{QStringLiteral("Players would see \"La entrada «data/u1.txt» necesita "
                                          "una carpeta donde hay un archivo.")};
        QTest::newRow("archive with a folder where the updater stands")
            << Fault::FolderWhereUpdaterIs
            << QStringList{QStringLiteral("Players would see \"La entrada «soraveller/u1.txt» "
                                          "necesita una carpeta donde está un archivo del "
                                          "actualizador.")};
        QTest::newRow("not a zip")
            << Fault::NotAZip
            << QStringList{
                   QStringLiteral("it is text, not a ZIP (it starts \"this is not a zip\")")};
        QTest::newRow("signature cannot be written")
            << Fault::SignatureBlocked
            << QStringList{QStringLiteral("ACTUALIZACION1.zip.minisig at or beyond that count")};
        QTest::newRow("Num.txt not a count")
            << Fault::CountNotANumber
            << QStringList{QStringLiteral("Num.txt holds \"1x\", not a count"),
                           QStringLiteral("suggest 1 (the last is ACTUALIZACION0.zip)")};
    }
    void failedStepsLeaveTheCount()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, says);
        Operator op;
        // Update 0 goes in cleanly first, so the step under test aims at slot 1 with a count of 1
        // that it could damage.
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        QVERIFY(op.add(0).ok());
        // Leaves a good in1.zip behind. The rows about the signature and the count keep it, so
        // that their refusal can only come from the state of the folder.
        const QString input = op.archive(1);
        QByteArray countBefore = "1";
        switch (fault) {
        case Fault::HostileArchive:
            ZipFixture::write(input, {ZipFixture::file("../outside.txt", "x")});
            break;
        case Fault::LinkInArchive:
            ZipFixture::write(input, {ZipFixture::file("data/u1.txt", "update 1"),
                                      ZipFixture::symlink("data/copia.txt", "u1.txt")});
            break;
        case Fault::AtOddsWithItself:
            // The two names differ in case. On a player's disk Data and data are the same name, so
            // the second entry needs a folder where the first has just written a file.
            ZipFixture::write(input, {ZipFixture::file("Data", "d"),
                                      ZipFixture::file("data/u1.txt", "update 1")});
            break;
        case Fault::FolderWhereUpdaterIs:
            ZipFixture::write(input, {ZipFixture::file("soraveller/u1.txt", "update 1")});
            break;
        case Fault::NotAZip:
            op.work.write(QStringLiteral("in1.zip"), "this is not a zip");
            break;
        case Fault::SignatureBlocked: // a crash between the archive and its signature
            QDir(op.server()).mkpath(QStringLiteral("ACTUALIZACION1.zip.minisig"));
            break;
        case Fault::CountNotANumber:
            // The assignment inside the call changes the expected text too. The comparison at the
            // end then demands that add leaves the unreadable 1x in place and does not write a
            // count of its own over it.
            op.work.write(QStringLiteral("srv/Num.txt"), countBefore = "1x");
            break;
        }
        // Calls the publisher directly because Operator::add would write a fresh, good in1.zip
        // over the spoiled one.
        const Outcome added =
            op.publisher.add(op.server(), input, op.path(QStringLiteral("k.key")), 1);
        QVERIFY(!added.ok());
        for (const QString &said : says)
            QVERIFY2(added.message.contains(said), qPrintable(added.message));
        QCOMPARE(op.count(), countBefore);
        // The copy on its way in goes with the failure.
        QVERIFY(!op.work.exists(QStringLiteral("srv/.ACTUALIZACION1.zip.tmp")));
        if (fault == Fault::HostileArchive || fault == Fault::AtOddsWithItself ||
            fault == Fault::FolderWhereUpdaterIs || fault == Fault::NotAZip)
            QVERIFY(!op.work.exists(QStringLiteral("srv/ACTUALIZACION1.zip")));
    }

    // An archive larger than the memory bound goes in and is checked through the real tool, with
    // its output as a script sees it: the final lines only.
    void largeArchiveInFlatMemory()
    {
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        const QString big = op.path(QStringLiteral("big.zip"));
        // 5 times 32 MiB is 160 MiB against a bound of 64 MiB, so a tool that held the whole
        // archive in memory at once would go over it.
        QVERIFY(LargeZip::write(big, 5, qint64(32) << 20));

        const ToolRun added =
            ToolRun::run(kTool, {QStringLiteral("add"), op.server(), big,
                                 QStringLiteral("--secret-key"), op.path(QStringLiteral("k.key"))});
        QCOMPARE(added.exitCode, 0);
        // Compared whole and not by its start: one progress line or control sequence in the
        // captured output would break a script that reads it.
        QCOMPARE(added.out,
                 QByteArray("Published ACTUALIZACION0.zip (update 1); Num.txt now 1.\n"));
        // A negative peak means that nothing was measured. Without this check such a value would
        // be below the bound and pass the next one unnoticed.
        QVERIFY2(added.peakKiB >= 0, "GNU time measures it (scripts/install-deps installs it)");
        QVERIFY2(added.peakKiB < kMemoryBoundKiB,
                 qPrintable(QStringLiteral("add peaked at %1 KiB").arg(added.peakKiB)));
        // The published copy must equal the input byte for byte. That holds for this archive but
        // not for one with deflated entries, which add deflates again in chunks, as
        // addPublishesEntriesInChunks shows.
        QCOMPARE(sha256Of(op.path(QStringLiteral("srv/ACTUALIZACION0.zip"))), sha256Of(big));

        const ToolRun checked =
            ToolRun::run(kTool, {QStringLiteral("check"), op.server(),
                                 QStringLiteral("--public-key"), op.path(QStringLiteral("k.pub"))});
        QCOMPARE(checked.exitCode, 0);
        QCOMPARE(checked.out, QByteArray("ACTUALIZACION0.zip: ok\nNum.txt: 1; 0 fault(s).\n"));
        QVERIFY2(checked.peakKiB >= 0, "GNU time measures it (scripts/install-deps installs it)");
        QVERIFY2(checked.peakKiB < kMemoryBoundKiB,
                 qPrintable(QStringLiteral("check peaked at %1 KiB").arg(checked.peakKiB)));
    }

    void progressOnlyOnATerminal()
    {
        constexpr qint64 MiB = 1 << 20;
        // The clock is a variable in milliseconds that the lambda reads by reference, so the test
        // jumps through time without sleeping. The sink gathers every byte in screen, and clearing
        // it between steps shows what one call alone printed.
        qint64 now = 0;
        QByteArray screen;
        const auto sink = [&screen](const QByteArray &bytes) { screen += bytes; };
        const auto clock = [&now] { return now; };

        // Off a terminal: the final lines and nothing else, however long the work.
        ProgressLine off(false, sink, 80, clock);
        off.show(QStringLiteral("adding ACTUALIZACION0.zip"), 0, 512 * MiB);
        now = 5000;
        off.show(QStringLiteral("adding ACTUALIZACION0.zip"), 256 * MiB, 512 * MiB);
        off.print(QStringLiteral("Published"));
        QCOMPARE(screen, QByteArray("Published\n"));

        // On one: nothing within the first second, then done of total and the rate, in place.
        screen.clear();
        now = 0;
        ProgressLine on(true, sink, 80, clock);
        on.show(QStringLiteral("adding ACTUALIZACION0.zip"), 0, 512 * MiB);
        now = 900;
        on.show(QStringLiteral("adding ACTUALIZACION0.zip"), 100 * MiB, 512 * MiB);
        QVERIFY(screen.isEmpty());
        // The rate is the work done over the time since this label first appeared: 256 MiB in 2000
        // ms is 128.0 MiB/s. The output starts with a carriage return and the sequence that erases
        // to the end of the line, which is how the line is redrawn in place.
        now = 2000;
        on.show(QStringLiteral("adding ACTUALIZACION0.zip"), 256 * MiB, 512 * MiB);
        QCOMPARE(screen, QByteArray("\r\033[Kadding ACTUALIZACION0.zip: 256.0 of 512.0 MiB, "
                                    "128.0 MiB/s"));
        // A line of its own wipes it first.
        screen.clear();
        on.print(QStringLiteral("Published"));
        QCOMPARE(screen, QByteArray("\r\033[KPublished\n"));
        // New work has its own second; a slow download shows its rate in KiB/s.
        screen.clear();
        // A changed label starts a new measurement at the current time, 2000. At 2500 only half a
        // second has passed, so nothing shows yet. At 4000 the figures are 260 KiB in 2 s, which
        // is 130 KiB/s, and 260 / 1024 = 0.25 MiB, shown as 0.3. A total of 0 means unknown, so
        // the "of" part is left out.
        on.show(QStringLiteral("downloading ACTUALIZACION1.zip"), 0, 0);
        now = 2500;
        on.show(QStringLiteral("downloading ACTUALIZACION1.zip"), 64 * 1024, 0);
        QVERIFY(screen.isEmpty());
        now = 4000;
        on.show(QStringLiteral("downloading ACTUALIZACION1.zip"), 260 * 1024, 0);
        QCOMPARE(screen, QByteArray("\r\033[Kdownloading ACTUALIZACION1.zip: 0.3 MiB, 130 KiB/s"));
        // A step with nothing to measure shows at once, and only on a terminal.
        screen.clear();
        on.announce(QStringLiteral("unlocking the key…"));
        QCOMPARE(screen, QByteArray("\r\033[Kunlocking the key…"));
        screen.clear();
        off.announce(QStringLiteral("unlocking the key…"));
        QVERIFY(screen.isEmpty());
        // Cut to the terminal's width: a wrapped line could not be redrawn in place.
        screen.clear();
        // With a width of 20 the text is cut to 19 characters, the nine of "checking " and ten of
        // the name, which leaves the last column free. This line's first call comes at 4000, so by
        // 6000 its first second has passed and it may draw.
        ProgressLine narrow(true, sink, 20, clock);
        narrow.show(QStringLiteral("checking ACTUALIZACION2.zip"), 0, MiB);
        now = 6000;
        narrow.show(QStringLiteral("checking ACTUALIZACION2.zip"), MiB, MiB);
        QCOMPARE(screen, QByteArray("\r\033[Kchecking ACTUALIZAC"));
    }

    void checkFindsFaults()
    {
        // Four sound updates are published, then slots 3 and 1 are spoiled in different ways so
        // that one check has to report both and still pass slots 0 and 2. Stopping at the first
        // fault would leave the later lines empty.
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        for (int i = 0; i < 4; ++i)
            QVERIFY(op.add(i).ok());
        // Archive 3 grown by a byte after signing: its signed size no longer matches.
        const QByteArray grown = op.work.read(QStringLiteral("srv/ACTUALIZACION3.zip")) + 'x';
        op.work.write(QStringLiteral("srv/ACTUALIZACION3.zip"), grown);
        // Archive 2's bytes moved into slot 1 with its own signature: bound to another name.
        op.work.write(QStringLiteral("srv/ACTUALIZACION1.zip"),
                      op.work.read(QStringLiteral("srv/ACTUALIZACION2.zip")));
        op.work.write(QStringLiteral("srv/ACTUALIZACION1.zip.minisig"),
                      op.work.read(QStringLiteral("srv/ACTUALIZACION2.zip.minisig")));
        op.printed.clear();
        QVERIFY(!op.check().ok());
        // A warning takes a line of its own after the archive it concerns. The order is therefore
        // slot 0, slot 1, slot 2, the warning about slot 2, and slot 3 at index 4.
        QVERIFY(op.printed.value(0).endsWith(QStringLiteral(": ok")));
        QVERIFY(op.printed.value(1).contains(QStringLiteral("FAULT")));
        QVERIFY(op.printed.value(2).endsWith(QStringLiteral(": ok")));
        // Slot 1 now holds archive 2's very bytes.
        QVERIFY(op.printed.value(3).startsWith(
            QStringLiteral("warning: ACTUALIZACION2.zip: the same bytes as ACTUALIZACION1.zip")));
        // The signed size is one less than the file's, since a single x was added. Comparing the
        // full line shows that the size recorded in the signature is what gives the fault its
        // numbers.
        QCOMPARE(op.printed.value(4),
                 QStringLiteral("ACTUALIZACION3.zip: FAULT: signed for %1 bytes, the file has %2")
                     .arg(grown.size() - 1)
                     .arg(grown.size()));
    }

    // Whatever the disagreement, add refuses before it asks for the password and touches
    // nothing; its message names what it found.
    void addRefusesAFolderThatDisagrees_data()
    {
        QTest::addColumn<Disagreement>("disagreement");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("Num.txt missing, archives there")
            << Disagreement::CountMissing
            << QStringList{QStringLiteral("Num.txt is missing"),
                           QStringLiteral("ACTUALIZACION0.zip")};
        QTest::newRow("Num.txt lowered by hand")
            << Disagreement::CountLowered
            << QStringList{QStringLiteral("Num.txt says 1"), QStringLiteral("ACTUALIZACION1.zip"),
                           QStringLiteral("ACTUALIZACION2.zip")};
        QTest::newRow("a signature beyond the count")
            << Disagreement::SignatureBeyond
            << QStringList{QStringLiteral("ACTUALIZACION3.zip.minisig")};
        QTest::newRow("an archive missing below the count")
            << Disagreement::ArchiveMissingBelow
            << QStringList{QStringLiteral("ACTUALIZACION1.zip is missing"),
                           QStringLiteral("Restore ACTUALIZACION1.zip from your backup or from "
                                          "the web server"),
                           QStringLiteral("never lower Num.txt below an update players may have")};
        QTest::newRow("a name in another case")
            << Disagreement::OtherCase << QStringList{QStringLiteral("actualizacion2.zip")};
        QTest::newRow("no such folder")
            << Disagreement::NoFolder << QStringList{QStringLiteral("does not exist")};
    }
    void addRefusesAFolderThatDisagrees()
    {
        QFETCH(Disagreement, disagreement);
        QFETCH(QStringList, named);
        Operator op;
        // The key has a password on purpose. With an open key there would be no question to count,
        // and asked staying at 0 would prove nothing about the order of the checks.
        op.sealedKey(QStringLiteral("e"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(op.add(i, QStringLiteral("e")).ok());
        QString server = op.server();
        switch (disagreement) {
        case Disagreement::CountMissing:
            QVERIFY(QFile::remove(op.path(QStringLiteral("srv/Num.txt"))));
            break;
        case Disagreement::CountLowered:
            op.work.write(QStringLiteral("srv/Num.txt"), "1");
            break;
        case Disagreement::SignatureBeyond:
            op.work.write(QStringLiteral("srv/ACTUALIZACION3.zip.minisig"), "left over");
            break;
        case Disagreement::ArchiveMissingBelow:
            QVERIFY(QFile::remove(op.path(QStringLiteral("srv/ACTUALIZACION1.zip"))));
            break;
        case Disagreement::OtherCase:
            // The renamed file and the expected name differ only in case, so this row needs a file
            // system that keeps the two apart.
            QVERIFY(QFile::rename(op.path(QStringLiteral("srv/ACTUALIZACION2.zip")),
                                  op.path(QStringLiteral("srv/actualizacion2.zip"))));
            break;
        case Disagreement::NoFolder:
            server = op.path(QStringLiteral("no-such-srv"));
            break;
        }
        // Taken after the damage is done, so the comparison at the end means that add changed
        // nothing, not even to repair the folder. The input that op.archive(3) writes lies beside
        // srv/ and does not count.
        const auto before = op.serverFiles();
        op.asked = 0;
        const Outcome added =
            op.publisher.add(server, op.archive(3), op.path(QStringLiteral("e.key")), 1);
        QVERIFY(!added.ok());
        for (const QString &name : named)
            QVERIFY2(added.message.contains(name), qPrintable(added.message));
        QCOMPARE(op.asked, 0);
        QCOMPARE(op.serverFiles(), before);
        // serverFiles looks at srv/, which this row does not pass to add. Whether add created the
        // folder it was wrongly given needs a check of its own.
        if (disagreement == Disagreement::NoFolder)
            QVERIFY(!QFileInfo::exists(server));
    }

    // check of a folder: every archive missing below the count, every file beyond it, an archive
    // that repeats an earlier one, a count far above what is there, another key.
    void checkReportsTheWholeFolder_data()
    {
        // A row's lines must match what check prints both in number and in order, except the
        // closing Num.txt line, which the slot takes off and looks at separately.
        QTest::addColumn<Afterwards>("afterwards");
        QTest::addColumn<QByteArray>("countText"); // written over Num.txt when given
        QTest::addColumn<QStringList>("lines");    // all but the last, each by its start
        QTest::addColumn<bool>("ok");
        const QString ok0 = QStringLiteral("ACTUALIZACION0.zip: ok");
        QTest::newRow("files beyond a lowered count")
            << Afterwards::Nothing << QByteArray("1")
            << QStringList{ok0,
                           QStringLiteral("ACTUALIZACION1.zip: FAULT: beyond the count (Num.txt "
                                          "says 1)"),
                           QStringLiteral("ACTUALIZACION1.zip.minisig: FAULT: beyond the count"),
                           QStringLiteral("ACTUALIZACION2.zip: FAULT: beyond the count"),
                           QStringLiteral("ACTUALIZACION2.zip.minisig: FAULT: beyond the count")}
            << false;
        QTest::newRow("the same archive published twice")
            << Afterwards::SameBytesAgain << QByteArray()
            << QStringList{ok0, QStringLiteral("ACTUALIZACION1.zip: ok"),
                           QStringLiteral("ACTUALIZACION2.zip: ok"),
                           QStringLiteral("ACTUALIZACION3.zip: ok"),
                           QStringLiteral("warning: ACTUALIZACION3.zip: the same bytes as "
                                          "ACTUALIZACION1.zip")}
            << true;
        const QStringList allOk{ok0, QStringLiteral("ACTUALIZACION1.zip: ok"),
                                QStringLiteral("ACTUALIZACION2.zip: ok")};
        // With slots 0 to 2 there and a count of 1000000, slots 3 to 999999 are missing. Slot 3 is
        // named and the 999996 after it are only counted. The next row does the same with the
        // largest 64-bit signed count, where a check that walked through each missing name would
        // not come to an end.
        QTest::newRow("a count in the millions")
            << Afterwards::Nothing << QByteArray("1000000")
            << (allOk + QStringList{QStringLiteral("ACTUALIZACION3.zip: FAULT: missing, and so "
                                                   "are the 999996 after it")})
            << false;
        QTest::newRow("the largest count there is")
            << Afterwards::Nothing << QByteArray("9223372036854775807")
            << (allOk + QStringList{QStringLiteral("ACTUALIZACION3.zip: FAULT: missing, and so "
                                                   "are the 9223372036854775803 after it")})
            << false;
        // The sizes in brackets are those of the texts the slot writes: "half an index" is 13
        // bytes and "half a copy" is 11. Leftovers are warnings only, so the check as a whole
        // still succeeds.
        QTest::newRow("a copy and an index an interrupted add left")
            << Afterwards::Leftover << QByteArray()
            << (allOk + QStringList{QStringLiteral("warning: .ACTUALIZACION3.zip.index.tmp: left "
                                                   "by an interrupted add (13 bytes)"),
                                    QStringLiteral("warning: .ACTUALIZACION3.zip.tmp: left by an "
                                                   "interrupted add (11 bytes); players never "
                                                   "ask for it: remove it")})
            << true;
        QTest::newRow("signed with another key")
            << Afterwards::OtherKey << QByteArray()
            << QStringList{ok0, QStringLiteral("ACTUALIZACION1.zip: ok"),
                           QStringLiteral("ACTUALIZACION2.zip: FAULT: signed with key id {other}, "
                                          "not with the key given (key id {ours}); players see "
                                          "\"Unzip: La actualización está firmada con una clave")}
            << false;
    }
    void checkReportsTheWholeFolder()
    {
        QFETCH(Afterwards, afterwards);
        QFETCH(QByteArray, countText);
        QFETCH(QStringList, lines);
        QFETCH(bool, ok);
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        // The key id is the third word of keygen's first line, less the character that ends it.
        // The second keygen's first line is at index 3, after the three lines of the first.
        const QString ours = op.printed.value(0).section(u' ', 2, 2).chopped(1);
        QVERIFY(op.keygen(QStringLiteral("other")).ok());
        const QString other = op.printed.value(3).section(u' ', 2, 2).chopped(1);
        for (int i = 0; i < 2; ++i)
            QVERIFY(op.add(i).ok());
        // The braces fill AddOptions in its order: a new key is meant, the archive that this one
        // repeats, and yes. For the row with another key both flags are needed, since add would
        // otherwise refuse the very state that check is to find.
        QVERIFY(op.add(2,
                       afterwards == Afterwards::OtherKey ? QStringLiteral("other")
                                                          : QStringLiteral("k"),
                       {afterwards == Afterwards::OtherKey, QString(), true})
                    .ok());
        // Publishes update 1's input a second time, into slot 3. It has to be named as a repeat,
        // or add would refuse it.
        if (afterwards == Afterwards::SameBytesAgain)
            QVERIFY(
                op.add(1, QStringLiteral("k"), {false, QStringLiteral("ACTUALIZACION1.zip")}).ok());
        if (afterwards == Afterwards::Leftover) {
            op.work.write(QStringLiteral("srv/.ACTUALIZACION3.zip.tmp"), "half a copy");
            op.work.write(QStringLiteral("srv/.ACTUALIZACION3.zip.index.tmp"), "half an index");
        }
        if (!countText.isEmpty())
            op.work.write(QStringLiteral("srv/Num.txt"), countText);
        // Dropped here so that index 0 is the first line of check and not something printed by
        // keygen or add.
        op.printed.clear();
        QCOMPARE(op.check().ok(), ok);
        QVERIFY(!op.printed.isEmpty());
        const QString last = op.printed.takeLast();
        QVERIFY2(last.startsWith(QStringLiteral("Num.txt: ")), qPrintable(last));
        QCOMPARE(op.printed.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            // Rows are written before any key exists, so they carry {ours} and {other}, which are
            // filled in here with the ids of this run's keys. Lines without them pass through
            // unchanged.
            const QString expected = QString(lines[i])
                                         .replace(QStringLiteral("{ours}"), ours)
                                         .replace(QStringLiteral("{other}"), other);
            QVERIFY2(op.printed[i].startsWith(expected), qPrintable(op.printed[i]));
        }
    }

    // add publishes, before the count moves, an index that verifies with the publisher's key
    // for its own name and describes the archive's very bytes.
    void addWritesAVerifyingIndex()
    {
        // Two updates are published and the second is examined, so that an index made for the
        // wrong slot, or always for slot 0, would be noticed.
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        QVERIFY(op.add(0).ok());
        QVERIFY(op.add(1).ok());
        const QString name = ServerLayout::indexName(ServerLayout::archiveName(1));
        const QByteArray text = op.work.read(QStringLiteral("srv/") + name);
        const QByteArray signature =
            op.work.read(QStringLiteral("srv/") + ServerLayout::signatureName(name));
        // The name is part of the verification: a signature made over the same text for another
        // index's name would not count as authentic.
        QCOMPARE(Minisign::verifyBytes(op.work.read(QStringLiteral("k.pub")), signature, text, name),
                 Minisign::Verdict::Authentic);
        QString why;
        const auto index = ArchiveIndex::parse(text, &why);
        QVERIFY2(index, qPrintable(why));
        // Parsing and verifying only show that the text is well formed and signed. This step holds
        // it against the published archive itself, and the lines below compare its one entry with
        // the file that UpdateRig packs for update 1.
        QVERIFY(index->checkArchive(op.work.filePath(QStringLiteral("srv/ACTUALIZACION1.zip")))
                    .ok());
        QCOMPARE(index->entries().size(), 1);
        QCOMPARE(index->entries()[0].storedName, QByteArray("data/file1.txt"));
        QCOMPARE(index->entries()[0].contentHash, ArchiveIndex::entryHash("update 1"));
        op.printed.clear();
        QVERIFY(op.check().ok());
        QCOMPARE(op.printed.value(1), QStringLiteral("ACTUALIZACION1.zip: ok"));
    }

    // index on a release the stock tool signed: each archive's signature verified first, the
    // archives and signatures only read, an index that verifies kept, one that does not
    // replaced; the check of the folder then finds every index good.
    void indexCommandOnAnOldRelease_data()
    {
        // The last line of each row is the closing tally, so the lines must match in number as
        // well as in their starts.
        QTest::addColumn<OldRelease>("release");
        QTest::addColumn<QStringList>("lines"); // each by its start
        QTest::addColumn<bool>("ok");
        const QString written = QStringLiteral("ACTUALIZACION%1.zip: index written");
        QTest::newRow("without indices")
            << OldRelease::WithoutIndices
            << QStringList{written.arg(0), written.arg(1), written.arg(2),
                           QStringLiteral("3 index(es) written, 0 kept; 0 fault(s).")}
            << true;
        QTest::newRow("one index changed after signing")
            << OldRelease::OneIndexChanged
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: index kept"),
                           QStringLiteral("ACTUALIZACION1.zip: index replaced (the signature "
                                          "does not match"),
                           QStringLiteral("ACTUALIZACION2.zip: index kept"),
                           QStringLiteral("1 index(es) written, 2 kept; 0 fault(s).")}
            << true;
        QTest::newRow("one archive of another key")
            << OldRelease::OneArchiveOfAnotherKey
            << QStringList{written.arg(0),
                           QStringLiteral("ACTUALIZACION1.zip: FAULT: no index written: signed "
                                          "with key id"),
                           written.arg(2),
                           QStringLiteral("2 index(es) written, 0 kept; 1 fault(s).")}
            << false;
    }
    void indexCommandOnAnOldRelease()
    {
        QFETCH(OldRelease, release);
        QFETCH(QStringList, lines);
        QFETCH(bool, ok);
        if (!StockMinisign::available())
            QSKIP("the stock minisign tool is not installed");
        Operator op;
        // The -W option makes keys without a password, so the stock tool does not stop to ask for
        // one when it signs.
        QVERIFY(StockMinisign::run({"-G", "-W", "-p", "s.pub", "-s", "s.key"}, op.work.path()));
        QVERIFY(StockMinisign::run({"-G", "-W", "-p", "o.pub", "-s", "o.key"}, op.work.path()));
        for (int i = 0; i < 3; ++i) {
            const QString name = ServerLayout::archiveName(i);
            // The archives are copied and signed without any part of Publisher, which gives a
            // folder as it looked before indices existed. Signing runs inside srv/ with a bare
            // name, so the signature file lands beside the archive and names it without a folder.
            QVERIFY(QFile::copy(op.archive(i), QDir(op.server()).filePath(name)));
            const bool other = release == OldRelease::OneArchiveOfAnotherKey && i == 1;
            QVERIFY(StockMinisign::run({QStringLiteral("-Sm"), name, QStringLiteral("-s"),
                                        op.path(other ? QStringLiteral("o.key")
                                                      : QStringLiteral("s.key"))},
                                       op.server()));
        }
        op.work.write(QStringLiteral("srv/Num.txt"), "3");
        const QString key = op.path(QStringLiteral("s.key"));
        // A first index run makes all three indices properly, then one text is altered under its
        // old signature. The second run must tell the altered one from the two it keeps.
        if (release == OldRelease::OneIndexChanged) {
            QVERIFY(op.publisher.index(op.server(), key, 1).ok());
            QByteArray text = op.work.read(QStringLiteral("srv/ACTUALIZACION1.zip.index"));
            text.replace("entry 0 ", "entry 1 ");
            op.work.write(QStringLiteral("srv/ACTUALIZACION1.zip.index"), text);
        }
        // Everything except files with .index in their names, which covers the indices and their
        // signatures. What remains are the archives, their signatures and Num.txt, and these must
        // be the same before and after.
        const auto published = [&op] {
            auto files = op.serverFiles();
            files.removeIf([](const auto &file) { return file.key().contains(QStringLiteral(".index")); });
            return files;
        };
        const auto before = published();

        op.printed.clear();
        QCOMPARE(op.publisher.index(op.server(), key, 1).ok(), ok);
        QCOMPARE(op.printed.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(op.printed[i].startsWith(lines[i]), qPrintable(op.printed[i]));
        QCOMPARE(published(), before);
        // Slot 1 is the interesting one in each row: its index is there after the two good runs,
        // and must not have been created where another key had signed the archive.
        QCOMPARE(op.work.exists(QStringLiteral("srv/ACTUALIZACION1.zip.index")), ok);
        if (!ok)
            return;
        op.printed.clear();
        QVERIFY(op.publisher.check(op.server(), op.path(QStringLiteral("s.pub"))).ok());
        QCOMPARE(op.printed.mid(0, 3),
                 (QStringList{QStringLiteral("ACTUALIZACION0.zip: ok"),
                              QStringLiteral("ACTUALIZACION1.zip: ok"),
                              QStringLiteral("ACTUALIZACION2.zip: ok")}));
    }

    // check finds an index that the updater would not take, beside an archive it would: a
    // fault of its own; an archive without one is fetched whole, a note and no fault.
    void checkFindsABadIndex_data()
    {
        // The archive of slot 0 is sound in every row; only what lies beside it as an index
        // changes. An empty fault text therefore also means that the whole check must succeed.
        QTest::addColumn<Beside>("beside");
        QTest::addColumn<QString>("fault"); // the index's fault line by its start; empty: none
        QTest::addColumn<bool>("noted");    // the archive's line notes that it has no index
        const QString fault = QStringLiteral("ACTUALIZACION0.zip.index: FAULT: ");
        QTest::newRow("its own index") << Beside::OwnIndex << QString() << false;
        QTest::newRow("no index") << Beside::Nothing << QString() << true;
        QTest::newRow("changed after signing")
            << Beside::ChangedAfterSigning << fault + QStringLiteral("the signature does not match")
            << false;
        QTest::newRow("signed by another key")
            << Beside::SignedByAnotherKey << fault + QStringLiteral("signed with key id") << false;
        QTest::newRow("another archive's index")
            << Beside::OtherArchivesIndex << fault + QStringLiteral("its signature was made for ACTUALIZACION1.zip.index") << false;
        QTest::newRow("spans of another archive")
            << Beside::SpansOfOtherArchive << fault + QStringLiteral("does not match its archive")
            << false;
        QTest::newRow("no signature")
            << Beside::NoSignature << fault + QStringLiteral("its signature is missing") << false;
    }
    void checkFindsABadIndex()
    {
        QFETCH(Beside, beside);
        QFETCH(QString, fault);
        QFETCH(bool, noted);
        Operator op;
        // Two signers with different keys. Only the first one's public key is written to k.pub, so
        // whatever the stranger signs is well formed yet not accepted.
        SigningFixture publisher, stranger;
        op.work.write(QStringLiteral("k.pub"), publisher.publicKeyFile());
        // Both indices are built ahead of time from the archives in srv/, but none is stored yet.
        // Slot 1 stays without one in every row, so its line always carries the note about a
        // missing index and is compared by its start.
        QByteArray indices[2];
        for (int i = 0; i < 2; ++i) {
            const QString name = ServerLayout::archiveName(i);
            const QByteArray bytes = UpdateRig::archive(i);
            op.work.write(QStringLiteral("srv/") + name, bytes);
            op.work.write(QStringLiteral("srv/") + ServerLayout::signatureName(name),
                          publisher.sign(bytes, SigningFixture::trustedCommentFor(name.toLatin1())));
            ArchiveIndex index;
            QVERIFY(IndexWriter::build(op.server() + u'/' + name, &index).ok());
            indices[i] = index.toText();
        }
        op.work.write(QStringLiteral("srv/Num.txt"), "2");
        const QString names[2] = {ServerLayout::indexName(ServerLayout::archiveName(0)),
                                  ServerLayout::indexName(ServerLayout::archiveName(1))};
        // Always writes to slot 0's index and its signature; signedFor only picks the name that
        // the signature vouches for. That separates two mix-ups: update 1's text with its own
        // signature fails on the name, while the same text signed for slot 0's name passes the
        // signature and fails against the archive.
        const auto place = [&](const QByteArray &text, const SigningFixture &signer, int signedFor) {
            op.work.write(QStringLiteral("srv/") + names[0], text);
            op.work.write(
                QStringLiteral("srv/") + ServerLayout::signatureName(names[0]),
                signer.sign(text, SigningFixture::trustedCommentFor(names[signedFor].toLatin1())));
        };
        switch (beside) {
        case Beside::OwnIndex:
        case Beside::NoSignature:
            place(indices[0], publisher, 0);
            break;
        case Beside::Nothing:
            break;
        case Beside::ChangedAfterSigning:
            place(indices[0], publisher, 0);
            // The text is changed after place has signed it, so the signature file is intact and
            // only the match between the two is broken.
            op.work.write(QStringLiteral("srv/") + names[0],
                          QByteArray(indices[0]).replace("entry 0 ", "entry 1 "));
            break;
        case Beside::SignedByAnotherKey:
            place(indices[0], stranger, 0);
            break;
        case Beside::OtherArchivesIndex:
            place(indices[1], publisher, 1);
            break;
        case Beside::SpansOfOtherArchive:
            place(indices[1], publisher, 0);
            break;
        }
        if (beside == Beside::NoSignature)
            QVERIFY(QFile::remove(op.server() + u'/' + ServerLayout::signatureName(names[0])));

        op.printed.clear();
        // Success goes with the absence of a fault line and not with the presence of an index: the
        // row without one still passes, with a note on the archive's line.
        QCOMPARE(op.check().ok(), fault.isEmpty());
        const QString ok0 = QStringLiteral("ACTUALIZACION0.zip: ok");
        QCOMPARE(op.printed.value(0),
                 noted ? ok0 + QStringLiteral(" (no index: players fetch it whole)") : ok0);
        if (!fault.isEmpty())
            QVERIFY2(op.printed.value(1).startsWith(fault), qPrintable(op.printed.value(1)));
        else
            QVERIFY(op.printed.value(1).startsWith(QStringLiteral("ACTUALIZACION1.zip: ok")));
    }

    // The tool as an operator meets it: each wrong or missing piece explained on standard error,
    // before anything is asked for; --help and --version answered.
    void commandLineExplainsItself_data()
    {
        // Arguments may contain {work}, which becomes this run's folder. The exit codes follow a
        // rule across the rows: 2 for a command line that cannot be understood or lacks an option,
        // 1 for a well-formed command that fails on what it finds, and 0 for help and version.
        QTest::addColumn<QStringList>("arguments"); // {work}: the work folder
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");      // printed on standard output, from its start
        QTest::addColumn<QStringList>("errSays"); // what standard error holds
        QTest::addColumn<QStringList>("errNever");
        QTest::addColumn<QStringList>("outNever");

        QTest::newRow("--version")
            << QStringList{QStringLiteral("--version")} << 0 << QByteArray(SoravellerVersion) + '\n'
            << QStringList() << QStringList() << QStringList();
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                                << QByteArray("Usage:") << QStringList() << QStringList()
                                << QStringList();
        QTest::newRow("add --help: add's part alone")
            << QStringList{QStringLiteral("add"), QStringLiteral("--help")} << 0
            << QByteArray("Usage:\n  soraveller-publish add SERVER_FOLDER ARCHIVE.zip")
            << QStringList() << QStringList()
            << QStringList{QStringLiteral("soraveller-publish keygen"),
                           QStringLiteral("soraveller-publish check")};
        QTest::newRow("index --help: index's part alone")
            << QStringList{QStringLiteral("index"), QStringLiteral("--help")} << 0
            << QByteArray("Usage:\n  soraveller-publish index SERVER_FOLDER --secret-key FILE")
            << QStringList() << QStringList()
            << QStringList{QStringLiteral("soraveller-publish add"),
                           QStringLiteral("soraveller-publish check")};
        QTest::newRow("an unknown option: one line and where the usage is")
            << QStringList{QStringLiteral("check"), QStringLiteral("{work}/srv"),
                           QStringLiteral("--public-key"), QStringLiteral("{work}/e.pub"),
                           QStringLiteral("--bogus")}
            << 2 << QByteArray()
            << QStringList{QStringLiteral("unknown option --bogus\nRun soraveller-publish --help "
                                          "for the usage.\n")}
            << QStringList{QStringLiteral("Usage:")} << QStringList();
        QTest::newRow("the archive and the folder swapped")
            << QStringList{QStringLiteral("add"), QStringLiteral("{work}/in0.zip"),
                           QStringLiteral("{work}/srv"), QStringLiteral("--secret-key"),
                           QStringLiteral("{work}/e.key")}
            << 1 << QByteArray()
            << QStringList{QStringLiteral("add takes the server folder first, then the archive")}
            << QStringList{QStringLiteral("mkdir"), QStringLiteral("Password")} << QStringList();
        // The password file holds a single newline, which counts as an empty password. The tool
        // points to -W, the option for a key without one, instead of sealing the key with nothing.
        QTest::newRow("keygen with an empty password")
            << QStringList{QStringLiteral("keygen"),          QStringLiteral("--secret-key"),
                           QStringLiteral("{work}/new.key"),  QStringLiteral("--public-key"),
                           QStringLiteral("{work}/new.pub"),  QStringLiteral("--password-file"),
                           QStringLiteral("{work}/empty.txt")}
            << 1 << QByteArray() << QStringList{QStringLiteral("give -W")} << QStringList()
            << QStringList();
        QTest::newRow("resign without the old key")
            << QStringList{QStringLiteral("resign"), QStringLiteral("{work}/srv"),
                           QStringLiteral("0"), QStringLiteral("--secret-key"),
                           QStringLiteral("{work}/e.key")}
            << 2 << QByteArray() << QStringList{QStringLiteral("resign needs --signed-with FILE")}
            << QStringList() << QStringList();
        QTest::newRow("keygen with two --public-key: one key pair, one file each")
            << QStringList{QStringLiteral("keygen"), QStringLiteral("--secret-key"),
                           QStringLiteral("{work}/new.key"), QStringLiteral("--public-key"),
                           QStringLiteral("{work}/new.pub"), QStringLiteral("--public-key"),
                           QStringLiteral("{work}/other.pub"), QStringLiteral("-W")}
            << 2 << QByteArray()
            << QStringList{QStringLiteral("keygen takes one --public-key; several go with check "
                                          "or index")}
            << QStringList() << QStringList();
        QTest::newRow("--yes with check")
            << QStringList{QStringLiteral("check"), QStringLiteral("{work}/srv"),
                           QStringLiteral("--public-key"), QStringLiteral("{work}/e.pub"),
                           QStringLiteral("--yes")}
            << 2 << QByteArray() << QStringList{QStringLiteral("--yes goes with add")}
            << QStringList() << QStringList();
        QTest::newRow("check without --public-key")
            << QStringList{QStringLiteral("check"), QStringLiteral("{work}/srv")} << 2
            << QByteArray() << QStringList{QStringLiteral("--public-key FILE")} << QStringList()
            << QStringList();
        QTest::newRow("an address without its scheme")
            << QStringList{QStringLiteral("check"), QStringLiteral("127.0.0.1:8080/au/"),
                           QStringLiteral("--public-key"), QStringLiteral("{work}/e.pub")}
            << 1 << QByteArray() << QStringList{QStringLiteral("http://127.0.0.1:8080/au/")}
            << QStringList{QStringLiteral("Num.txt is missing")} << QStringList();
        QTest::newRow("index without --secret-key")
            << QStringList{QStringLiteral("index"), QStringLiteral("{work}/srv")} << 2
            << QByteArray() << QStringList{QStringLiteral("index needs --secret-key FILE")}
            << QStringList() << QStringList();
        // The folder exists but has never been published to. The refusal must come from that and
        // must not wait for a password first, which errNever checks.
        QTest::newRow("index of a folder without a count, before the password")
            << QStringList{QStringLiteral("index"), QStringLiteral("{work}/srv"),
                           QStringLiteral("--secret-key"), QStringLiteral("{work}/e.key")}
            << 1 << QByteArray() << QStringList{QStringLiteral("Num.txt is missing")}
            << QStringList{QStringLiteral("Password")} << QStringList();
        QTest::newRow("no terminal and no password file")
            << QStringList{QStringLiteral("add"), QStringLiteral("{work}/srv"),
                           QStringLiteral("{work}/in0.zip"), QStringLiteral("--secret-key"),
                           QStringLiteral("{work}/e.key")}
            << 1 << QByteArray() << QStringList{QStringLiteral("--password-file")} << QStringList()
            << QStringList();
        QTest::newRow("keygen over an existing key")
            << QStringList{QStringLiteral("keygen"), QStringLiteral("--secret-key"),
                           QStringLiteral("{work}/e.key"), QStringLiteral("--public-key"),
                           QStringLiteral("{work}/new.pub")}
            << 1 << QByteArray() << QStringList{QStringLiteral("/e.key")}
            << QStringList{QStringLiteral("Password")} << QStringList();
        QTest::newRow("a wrong password, said in English")
            << QStringList{QStringLiteral("add"),
                           QStringLiteral("{work}/srv"),
                           QStringLiteral("{work}/in0.zip"),
                           QStringLiteral("--secret-key"),
                           QStringLiteral("{work}/e.key"),
                           QStringLiteral("--password-file"),
                           QStringLiteral("{work}/wrong.txt")}
            << 1 << QByteArray() << QStringList{QStringLiteral("wrong password")}
            << QStringList{QStringLiteral("contraseña")} << QStringList();
    }
    void commandLineExplainsItself()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QStringList, errSays);
        QFETCH(QStringList, errNever);
        QFETCH(QStringList, outNever);
        // Each row gets the same surroundings: a sealed key pair e, an archive in0.zip, an empty
        // srv/ and two password files. The rows then differ in their arguments alone.
        Operator op;
        op.sealedKey(QStringLiteral("e"));
        op.archive(0);
        op.work.write(QStringLiteral("wrong.txt"), "not it\n");
        op.work.write(QStringLiteral("empty.txt"), "\n");
        for (QString &argument : arguments)
            argument.replace(QStringLiteral("{work}"), op.work.path());
        const ToolRun run = ToolRun::run(kTool, arguments);
        const QString err = QString::fromLocal8Bit(run.err);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.out.startsWith(out), run.out.constData());
        for (const QString &said : errSays)
            QVERIFY2(err.contains(said), qPrintable(err));
        for (const QString &never : errNever)
            QVERIFY2(!err.contains(never), qPrintable(err));
        for (const QString &never : outNever)
            QVERIFY2(!run.out.contains(never.toUtf8()), run.out.constData());
        // Holds for every row, the successful ones included, since none of them is a publishing
        // command that may go through and none may leave a new secret key behind.
        QVERIFY(!op.work.exists(QStringLiteral("srv/ACTUALIZACION0.zip")));
        QVERIFY(!op.work.exists(QStringLiteral("new.key")));
    }

    // Whatever is wrong with the archive is found before the password is asked for, said in
    // English with what to do, the player's Spanish quoted where players would see it, and
    // nothing of the folder changes (its hidden temporaries included).
    void mistakesCaughtBeforeThePassword_data()
    {
        QTest::addColumn<Mistake>("mistake");
        QTest::addColumn<QStringList>("says");
        QTest::addColumn<bool>("quotesPlayers");
        // Shortens the rows. The last argument says whether the message must also quote what
        // players would see; that is true for archives which an updater would refuse or which
        // install nothing, and false for mere repeats.
        const auto row = [](const char *name, Mistake mistake, QStringList says, bool quotes) {
            QTest::newRow(name) << mistake << says << quotes;
        };
        row("a 0-byte file", Mistake::EmptyFile, {QStringLiteral("the file is empty (0 bytes)")},
            true);
        row("a text file", Mistake::TextFile, {QStringLiteral("it is text, not a ZIP")}, true);
        row("a truncated ZIP", Mistake::TruncatedZip,
            {QStringLiteral("make it again with zip"), QStringLiteral("unzip -t")}, true);
        row("a tar.gz", Mistake::TarGz, {QStringLiteral("a gzip file (a .tar.gz?), not a ZIP")},
            true);
        row("a device name", Mistake::DeviceName,
            {QStringLiteral("entry \"CON.txt\" has a name Windows keeps for a device")}, true);
        row("the updater's counter", Mistake::CounterEntry,
            {QStringLiteral("\"INIT/Actualizaciones.dat\" is at one of the updater's own places")},
            true);
        row("a ZIP with no entries", Mistake::EmptyZip,
            {QStringLiteral("a ZIP with no entries"), QStringLiteral("installs nothing")}, true);
        row("the published archive again", Mistake::Repeat,
            {QStringLiteral("the same bytes as ACTUALIZACION0.zip"),
             QStringLiteral("--same-as ACTUALIZACION0.zip")},
            false);
        row("--same-as naming an archive it does not repeat", Mistake::SameAsAnotherArchive,
            {QStringLiteral("--same-as ACTUALIZACION0.zip, but the archive is not the same bytes")},
            false);
    }
    void mistakesCaughtBeforeThePassword()
    {
        QFETCH(Mistake, mistake);
        QFETCH(QStringList, says);
        QFETCH(bool, quotesPlayers);
        Operator op;
        op.sealedKey(QStringLiteral("e"));
        // Update 0 has to be there for the rows about repeats to have something to compare with,
        // and it makes slot 1 the one that must stay empty.
        QVERIFY(op.add(0, QStringLiteral("e")).ok());
        const QString input = op.path(QStringLiteral("in1.zip"));
        Publisher::AddOptions options;
        switch (mistake) {
        case Mistake::EmptyFile:
            op.work.write(QStringLiteral("in1.zip"), QByteArray());
            break;
        case Mistake::TextFile:
            op.work.write(QStringLiteral("in1.zip"), "mapa uno, segunda edicion\n");
            break;
        case Mistake::TruncatedZip: {
            // A ZIP keeps its central directory at the end, so half of the file has entry data but
            // no directory to find it by.
            const QByteArray whole = UpdateRig::archive(1);
            op.work.write(QStringLiteral("in1.zip"), whole.left(whole.size() / 2));
            break;
        }
        case Mistake::TarGz:
            // The first bytes are the gzip signature. The length is given because the literal
            // contains a zero byte, at which a plain C string would end.
            op.work.write(QStringLiteral("in1.zip"),
                          QByteArray("\x1f\x8b\x08\x00", 4) + QByteArray(60, '\x01'));
            break;
        case Mistake::DeviceName:
            ZipFixture::write(input, {ZipFixture::file("CON.txt", "x")});
            break;
        case Mistake::CounterEntry:
            ZipFixture::write(input, {ZipFixture::file("INIT/Actualizaciones.dat", "9")});
            break;
        case Mistake::EmptyZip:
            // The end record of a ZIP is 22 bytes: a signature of 4 and 18 more, which are all
            // zero when there are no entries. It is the smallest valid ZIP, so it must be refused
            // for holding nothing and not for being damaged.
            op.work.write(QStringLiteral("in1.zip"), QByteArray("PK\x05\x06") + QByteArray(18, 0));
            break;
        case Mistake::Repeat:
            op.work.write(QStringLiteral("in1.zip"), UpdateRig::archive(0));
            break;
        case Mistake::SameAsAnotherArchive:
            // Sound and not yet published, so adding it without options would be fine. The claim
            // that it repeats update 0 is what makes it a mistake.
            op.work.write(QStringLiteral("in1.zip"), UpdateRig::archive(1));
            options.sameAs = QStringLiteral("ACTUALIZACION0.zip");
            break;
        }
        const auto before = op.serverFiles();
        op.asked = 0;
        const Outcome added =
            op.publisher.add(op.server(), input, op.path(QStringLiteral("e.key")), 1, options);
        QVERIFY(!added.ok());
        for (const QString &said : says)
            QVERIFY2(added.message.contains(said), qPrintable(added.message));
        // Compares the presence of the quotation with the row's flag in both directions, so a
        // quotation where players would see nothing also fails.
        QCOMPARE(added.message.contains(QStringLiteral(". Players would see \"")), quotesPlayers);
        QCOMPARE(op.asked, 0);
        QCOMPARE(op.serverFiles(), before);
    }

    // A repeat named with --same-as is what the operator meant: it goes through.
    void aRepeatNamedGoesThrough()
    {
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        QVERIFY(op.add(0).ok());
        QVERIFY(op.add(1).ok());
        // The repeated archive is named by its number alone here, while checkReportsTheWholeFolder
        // gives the full file name; both forms are accepted.
        QVERIFY(op.add(0, QStringLiteral("k"), {false, QStringLiteral("0")}).ok());
        QCOMPARE(op.count(), QByteArray("3"));
    }

    // A key other than the folder's strands every player, so add refuses it unless told that a
    // change is meant, names both key ids, and changes nothing.
    void addGuardsTheFolderKey_data()
    {
        QTest::addColumn<NextKey>("next");
        QTest::addColumn<bool>("published");
        QTest::addColumn<QStringList>("says"); // {k} and {n}: the two key ids
        QTest::newRow("the folder's key") << NextKey::Same << true << QStringList();
        QTest::newRow("the folder's key said to be new")
            << NextKey::SameSaidNew << false
            << QStringList{QStringLiteral("--new-key, but"),
                           QStringLiteral("already uses (key id {k}")};
        QTest::newRow("another key")
            << NextKey::Other << false
            << QStringList{QStringLiteral("has key id {n}, but the folder's archives are signed "
                                          "with key id {k} (ACTUALIZACION1.zip.minisig)"),
                           QStringLiteral("--new-key"), QStringLiteral("Nothing was changed")};
        QTest::newRow("another key said to be new, players told by an updater.ini")
            << NextKey::OtherSaidNew << true << QStringList();
        QTest::newRow("another key said to be new, no updater.ini lists it")
            << NextKey::OtherSaidNewUnlisted << false
            << QStringList{QStringLiteral("--new-key, but the updater.ini of ACTUALIZACION1.zip, "
                                          "the last one published, does not list key id {n}"),
                           QStringLiteral("Changing the key"), QStringLiteral("--yes")};
        QTest::newRow("another key said to be new, players told another way (--yes)")
            << NextKey::OtherSaidNewYes << true << QStringList();
    }
    void addGuardsTheFolderKey()
    {
        QFETCH(NextKey, next);
        QFETCH(bool, published);
        QFETCH(QStringList, says);
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        QVERIFY(op.keygen(QStringLiteral("n")).ok());
        // Updates 0 and 1 are signed with k, which makes k the folder's key. What update 1 tells
        // players about keys, through its updater.ini, is what a later change of key is judged by.
        QVERIFY(op.add(0).ok());
        // Update 2 ships an updater.ini: with both keys, or with the folder's alone.
        const QByteArray keys = op.keyLine(QStringLiteral("k")) +
                                (next == NextKey::OtherSaidNewUnlisted
                                     ? QByteArray()
                                     : ' ' + op.keyLine(QStringLiteral("n")));
        QVERIFY(ZipFixture::write(op.path(QStringLiteral("ini.zip")),
                                  {ZipFixture::file("updater.ini", op.iniFor(keys))}));
        QVERIFY(op.publisher
                    .add(op.server(), op.path(QStringLiteral("ini.zip")),
                         op.path(QStringLiteral("k.key")), 1)
                    .ok());
        // The six cases come down to two switches: which key signs, and whether the operator says
        // that it is new. Same has neither, SameSaidNew only the second, Other only the first, and
        // the three OtherSaidNew cases have both.
        const bool other = next != NextKey::Same && next != NextKey::SameSaidNew;
        const bool saidNew = next != NextKey::Same && next != NextKey::Other;
        const auto before = op.serverFiles();
        const Outcome added = op.add(2, other ? QStringLiteral("n") : QStringLiteral("k"),
                                     {saidNew, QString(), next == NextKey::OtherSaidNewYes});
        QCOMPARE(added.ok(), published);
        // Taken by value because the two ids are written into the copy before it is looked for.
        for (QString said : says) {
            said.replace(QStringLiteral("{k}"), op.keyId(QStringLiteral("k")))
                .replace(QStringLiteral("{n}"), op.keyId(QStringLiteral("n")));
            QVERIFY2(added.message.contains(said), qPrintable(added.message));
        }
        if (!published)
            QCOMPARE(op.serverFiles(), before);
        QCOMPARE(op.count(), published ? QByteArray("3") : QByteArray("2"));
    }

    // The README's recipe for a new key, played through the real updater: an updater.ini that
    // trusts both keys lets players take the old key's updates and the new key's.
    void playersMoveToANewKey_data()
    {
        QTest::addColumn<bool>("bothKeys");
        QTest::addColumn<QByteArray>("counter");
        QTest::newRow("updater.ini with both keys") << true << QByteArray("3");
        QTest::newRow("updater.ini with the old key alone") << false << QByteArray("2");
    }
    void playersMoveToANewKey()
    {
        // The second row is the control: with the old key alone the updater takes updates 0 and 1
        // and stops at the one signed with the new key, so its counter stays at 2. Without that
        // row, an updater that ignored keys would pass.
        QFETCH(bool, bothKeys);
        QFETCH(QByteArray, counter);
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        const QString oldLine = op.printed.last().mid(int(qstrlen("PublicKey=")));
        QVERIFY(op.keygen(QStringLiteral("n")).ok());
        const QString newLine = op.printed.last().mid(int(qstrlen("PublicKey=")));
        QVERIFY(op.add(0).ok());
        QVERIFY(op.add(1).ok());
        // The players' updater.ini comes from the rig, not from an update: told another way.
        QVERIFY(op.add(2, QStringLiteral("n"), {true, QString(), true}).ok());

        WindowRig rig;
        for (const QString &name : QDir(op.server()).entryList(QDir::Files))
            rig.server.serve(UpdateRig::serverPath(name),
                             op.work.read(QStringLiteral("srv/") + name));
        // Two keys on one line are separated by a space, the form that an updater.ini uses.
        rig.services.settings.publicKey = bothKeys ? oldLine + u' ' + newLine : oldLine;
        rig.prompts.answers = {true, false};
        QVERIFY(rig.show());
        rig.clickCheck();
        QCOMPARE(rig.counter(), counter);
    }

    // resign mends a release signed with a wrong key in place, and refuses whatever would make a
    // signature vouch for bytes nobody vouched for; a refusal changes nothing.
    void resignMendsASignature_data()
    {
        QTest::addColumn<Mend>("mend");
        QTest::addColumn<QString>("says");
        QTest::newRow("a release signed with a wrong key") << Mend::WrongKey << QString();
        QTest::newRow("the archive changed since it was signed")
            << Mend::ArchiveChangedSince
            << QStringLiteral("the old signature does not vouch for these bytes");
        QTest::newRow("--signed-with not the key that signed")
            << Mend::OldKeyNotTheOneThatSigned << QStringLiteral("not with the key given");
        QTest::newRow("an archive not published")
            << Mend::NotPublished << QStringLiteral("ACTUALIZACION3.zip is not published");
        QTest::newRow("a third key") << Mend::ThirdKey
                                     << QStringLiteral("but the folder's archives "
                                                       "are signed with key id");
        QTest::newRow("its index changed since it was signed")
            << Mend::IndexChangedSince
            << QStringLiteral("ACTUALIZACION2.zip.index: the signature does not match");
    }
    void resignMendsASignature()
    {
        QFETCH(Mend, mend);
        QFETCH(QString, says);
        Operator op;
        // k is the folder's key, w the wrong one that signed update 2, and t a third that signed
        // nothing in the folder. The public half of w is what the operator hands to resign as
        // proof of who signed.
        for (const QString &stem : {QStringLiteral("k"), QStringLiteral("w"), QStringLiteral("t")})
            QVERIFY(op.keygen(stem).ok());
        QVERIFY(op.add(0).ok());
        QVERIFY(op.add(1).ok());
        // Update 3 signed with a wrong key, as before add guarded the key.
        QVERIFY(op.add(2, QStringLiteral("w"), {true, QString(), true}).ok());
        if (mend == Mend::ArchiveChangedSince) {
            QByteArray bytes = op.work.read(QStringLiteral("srv/ACTUALIZACION2.zip"));
            // Position 7 of "update 2" is the digit, so the content becomes "update 9". The length
            // stays the same, which means that the signed size still fits and only the signature
            // over the bytes can reveal the change.
            bytes[bytes.indexOf("update 2") + 7] = '9';
            op.work.write(QStringLiteral("srv/ACTUALIZACION2.zip"), bytes);
        }
        if (mend == Mend::IndexChangedSince) {
            QByteArray text = op.work.read(QStringLiteral("srv/ACTUALIZACION2.zip.index"));
            text.replace("entry 0 ", "entry 1 ");
            op.work.write(QStringLiteral("srv/ACTUALIZACION2.zip.index"), text);
        }
        const auto before = op.serverFiles();
        // One argument at a time departs from the good call: slot 3 instead of 2, t instead of k
        // as the new key, or k's public key instead of w's as the old one. In the other rows the
        // call is right and the folder is not.
        const Outcome resigned = op.publisher.resign(
            op.server(), mend == Mend::NotPublished ? 3 : 2,
            op.path(mend == Mend::ThirdKey ? QStringLiteral("t.key") : QStringLiteral("k.key")),
            op.path(mend == Mend::OldKeyNotTheOneThatSigned ? QStringLiteral("k.pub")
                                                            : QStringLiteral("w.pub")),
            2);
        if (mend != Mend::WrongKey) {
            QVERIFY(!resigned.ok());
            QVERIFY2(resigned.message.contains(says), qPrintable(resigned.message));
            QCOMPARE(op.serverFiles(), before);
            return;
        }
        QVERIFY2(resigned.ok(), qPrintable(resigned.message));
        // Only the signatures of the archive and its index changed, and the folder, indices
        // and all, now checks with the folder's key.
        auto after = op.serverFiles();
        auto unchanged = before;
        for (const QString &signature : {QStringLiteral("ACTUALIZACION2.zip.minisig"),
                                         QStringLiteral("ACTUALIZACION2.zip.index.minisig")}) {
            // take returns the new signature and removes it from the map in one step, so the two
            // files that were meant to change are checked and then set aside. Whatever remains
            // must equal the earlier state without them.
            QVERIFY(after.take(signature) != before.value(signature));
            unchanged.remove(signature);
        }
        QCOMPARE(after, unchanged);
        QVERIFY(op.check(QStringLiteral("k")).ok());
    }

    // Ctrl-C while add waits for the password, its copy staged in the served folder: the copy
    // goes with the program, and nothing else changes.
    void interruptedAddLeavesNothing()
    {
        // One update is already published, so the interrupted one stages its copy in a folder that
        // has something to lose.
        Operator op;
        op.sealedKey(QStringLiteral("e"));
        QVERIFY(op.add(0, QStringLiteral("e")).ok());
        // A password file nobody writes to holds add at the password, after the copy.
        const QString fifo = op.path(QStringLiteral("password"));
        // Opening a named pipe for reading waits until someone opens it for writing. Nobody does,
        // so the tool stays at exactly that point for as long as needed.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const auto before = op.serverFiles();
        const QString staged = op.path(QStringLiteral("srv/.ACTUALIZACION1.zip.tmp"));
        // The condition holds once the staged copy is as long as the input, so the interruption
        // does not come while copying is still under way. A file that does not exist yet counts as
        // size 0 and keeps the wait going.
        const ToolRun run = ToolRun::run(
            kTool,
            {QStringLiteral("add"), op.server(), op.archive(1), QStringLiteral("--secret-key"),
             op.path(QStringLiteral("e.key")), QStringLiteral("--password-file"), fifo},
            60, [&] { return QFileInfo(staged).size() == UpdateRig::archive(1).size(); });
        // The tool must not report success after being stopped. The folder comparison then covers
        // hidden files too, so a staged copy left behind would show.
        QVERIFY(run.exitCode != 0);
        QCOMPARE(op.serverFiles(), before);
    }

    // A key file that asks scrypt for the stock tool's 1 GiB, opened where that cannot be had:
    // said as memory, not as a key file that asks too much, and nothing published.
    void unlockingShortOfMemory()
    {
        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        if (prlimit.isEmpty())
            QSKIP("prlimit is not installed (util-linux, in scripts/install-deps)");
        Operator op;
        op.sealedKey(QStringLiteral("e"));
        // The sealed key's limits raised to the stock tool's in its plain header: operations at
        // byte 38, memory (1 GiB) at byte 46.
        QList<QByteArray> lines = op.work.read(QStringLiteral("e.key")).split('\n');
        // The second line of the key file is its data in base64; the first is a comment. The
        // fields are changed in the decoded bytes and the line is encoded again.
        QByteArray raw = QByteArray::fromBase64(lines[1]);
        // The numbers are stored with the low byte first, so the 0x40 in fourth place of the
        // second field means 0x40000000, or 1073741824 bytes, the 1024 MiB that the message must
        // name. Both pieces are eight bytes for eight, so nothing behind them moves, and their
        // lengths are given because they contain zero bytes.
        raw.replace(38, 8, QByteArray("\x00\x00\x00\x02\x00\x00\x00\x00", 8));
        raw.replace(46, 8, QByteArray("\x00\x00\x00\x40\x00\x00\x00\x00", 8));
        lines[1] = raw.toBase64();
        op.work.write(QStringLiteral("e.key"), lines.join('\n'));
        op.work.write(QStringLiteral("pw.txt"), "pw\n");
        // The limit on address space is 768 MiB, enough for the tool to run but less than the 1024
        // MiB that unlocking asks for. The password in pw.txt is the right one, so memory is the
        // only thing lacking.
        const ToolRun run = ToolRun::run(
            prlimit, {QStringLiteral("--as=%1").arg(qint64(768) << 20), kTool, QStringLiteral("add"),
                      op.server(), op.archive(0), QStringLiteral("--secret-key"),
                      op.path(QStringLiteral("e.key")), QStringLiteral("--password-file"),
                      op.path(QStringLiteral("pw.txt"))});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("not enough memory to unlock the key: its password protection "
                                  "needs 1024 MiB"),
                 run.err.constData());
        QVERIFY(op.serverFiles().isEmpty());
    }

    // What would stop every player for good is refused before the password, named in English
    // with both updates where two are at odds, the player's words quoted, and nothing of the
    // folder changes; the same history otherwise goes through.
    void addRefusesWhatStrandsPlayers_data()
    {
        // The earlier archives go in through add itself, so they are history that add accepted.
        // Whether next is refused depends on them, on the folder named and on yes.
        QTest::addColumn<QList<Entries>>("earlier"); // published first, by add
        QTest::addColumn<bool>("indices");           // false: their indices removed afterwards
        QTest::addColumn<Entries>("next");
        QTest::addColumn<QString>("into"); // the folder named to add, in the work folder
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("says"); // empty: published; {k}: the folder's key id
        using Z = ZipFixture;
        const Entries other{Z::file("otro.txt", "o")};
        const QString srv = QStringLiteral("srv");
        // Rows that name neither a folder nor --yes add into srv/, without --yes.
        const auto row = [&](const char *name, const QList<Entries> &earlier, bool indices,
                             const Entries &next, const QStringList &says) {
            QTest::newRow(name) << earlier << indices << next << srv << false << says;
        };
        QTest::newRow("a file, then a path through it")
            << QList<Entries>{{Z::file("x", "x")}} << true << Entries{Z::file("x/y", "y")} << srv
            << false
            << QStringList{QStringLiteral("entry \"x/y\" needs a folder where ACTUALIZACION0.zip "
                                          "(update 1) writes the file \"x\""),
                           QStringLiteral("Players would stop at ACTUALIZACION1.zip (update 2) "
                                          "with \"Unzip: La entrada «x/y» necesita una carpeta "
                                          "donde hay un archivo.\""),
                           QStringLiteral("Nothing was changed")};
        QTest::newRow("a folder, then a file of its name")
            << QList<Entries>{{Z::folder("maps/"), Z::file("maps/m1.dat", "m")}} << true
            << Entries{Z::file("maps", "m")} << srv << false
            << QStringList{QStringLiteral("entry \"maps\" is a file where ACTUALIZACION0.zip "
                                          "(update 1) makes a folder (for \"maps/\")"),
                           QStringLiteral("ocupa el lugar de una carpeta.")};
        QTest::newRow("a file, then a path through it in another case")
            << QList<Entries>{{Z::file("Data", "d")}} << true << Entries{Z::file("data/y", "y")}
            << srv << false << QStringList{QStringLiteral("entry \"data/y\" needs a folder where "
                                          "ACTUALIZACION0.zip (update 1) writes the file "
                                          "\"Data\"")};
        // Both names read Niño: the first has ñ as one character, the second an n followed by a
        // combining tilde. They count as the same name, so the path runs through a file.
        QTest::newRow("a file, then a path through it in another normal form")
            << QList<Entries>{{flagged(Z::file("Ni\xC3\xB1o", "n"))}} << true
            << Entries{Z::file("Nin\xCC\x83o/y", "y")} << srv << false
            << QStringList{QStringLiteral("writes the file \"Niño\"")};
        QTest::newRow("two updates back, without indices: from the archives' directories")
            << QList<Entries>{{Z::file("x", "x")}, other} << false << Entries{Z::file("X/y", "y")}
            << srv << false << QStringList{QStringLiteral("entry \"X/y\" needs a folder where ACTUALIZACION0.zip "
                                          "(update 1) writes the file \"x\""),
                           QStringLiteral("stop at ACTUALIZACION2.zip (update 3)")};
        // The clash lies inside the new archive alone, so the update published earlier plays no
        // part in the refusal.
        QTest::newRow("a name written twice")
            << QList<Entries>{other} << true
            << Entries{Z::file("a.txt", "1"), Z::file("a.txt", "2")} << srv << false
            << QStringList{QStringLiteral("entry \"a.txt\" names the same file or folder as an "
                                          "earlier entry of the archive"),
                           QStringLiteral("«a.txt» repite la entrada «a.txt»")};
        QTest::newRow("a name written twice in another case")
            << QList<Entries>{other} << true
            << Entries{Z::file("Mapas/a.txt", "1"), Z::file("mapas/A.TXT", "2")} << srv << false
            << QStringList{QStringLiteral("entry \"mapas/A.TXT\" names the same file")};
        // Replacing a file, whatever its case, and adding beside a folder are what updates do.
        QTest::newRow("a file replaced in another case")
            << QList<Entries>{{Z::file("Data", "d")}} << true << Entries{Z::file("DATA", "D")}
            << srv << false << QStringList();
        QTest::newRow("a folder's file, then a file beside it")
            << QList<Entries>{{Z::file("maps/m1.dat", "m")}} << true
            << Entries{Z::file("MAPS/m2.dat", "m")} << srv << false << QStringList();
        // An updater.ini in an archive replaces every player's own.
        const QByteArray base = "UpdateServerBase=https://updates.example.org/au/\n";
        row("an updater.ini without a server", {other}, true,
            {Z::file("updater.ini", "PublicKey={k}\n")},
            {QStringLiteral("updater.ini in the archive replaces every player's own, and players "
                            "read no server from it: it must hold the line UpdateServerBase=")});
        // The odd spelling of the name is deliberate: the file still replaces a player's
        // updater.ini. One of the two bases is sound, yet the line as a whole is read as no
        // server.
        row("an updater.ini with a base that is not http", {other}, true,
            {Z::file("Updater.INI", "UpdateServerBase=https://a.example.org/au/ "
                                    "ftp://b.example.org/au/\nPublicKey={k}\n")},
            {QStringLiteral("Updater.INI in the archive replaces every player's own, and players "
                            "read its UpdateServerBase as no server"),
             QStringLiteral("every base must be http:// or https://")});
        row("an updater.ini without the folder's key", {other}, true,
            {Z::file("updater.ini", base + "PublicKey={other}\n")},
            {QStringLiteral("not the key the folder's updates are signed with (key id {k})"),
             QStringLiteral("Its PublicKey line must list that key too")});
        row("an updater.ini without a key", {other}, true,
            {Z::file("updater.ini", base + "PublicKey=\n")},
            {QStringLiteral("players read no key from it")});
        row("an updater.ini that keeps players on the server and the key", {other}, true,
            {Z::file("updater.ini", base + "PublicKey={k}\n")}, {});
        row("the updater itself, named", {other}, true, {Z::file("soraveller.exe", "MZ")}, {});
        // The first update goes into the empty folder the web server serves.
        QTest::newRow("the first update into the folder that holds the key")
            << QList<Entries>() << true << other << QStringLiteral(".") << false
            << QStringList{QStringLiteral("has no Num.txt and is not empty (it holds e.key, "
                                          "e.pub, next.zip, srv/)"),
                           QStringLiteral("Nothing was changed")};
        // A patch zipped from above its folder: a folder no earlier update has holds it all.
        const Entries tooHigh{Z::folder("patch7/"), Z::folder("patch7/maps/"),
                              Z::file("patch7/maps/m1.dat", "m")};
        row("zipped one level too high", {{Z::file("maps/m0.dat", "m")}}, true, tooHigh,
            {QStringLiteral("patch7/ holds everything, and no earlier update has a folder of that "
                            "name: zipped one level too high?"),
             QStringLiteral("give --yes if patch7/ is meant")});
        // The same archives as the row before it. Only yes differs, which turns the refusal into a
        // warning.
        QTest::newRow("zipped one level too high, --yes")
            << QList<Entries>{{Z::file("maps/m0.dat", "m")}} << true << tooHigh << srv << true
            << QStringList();
        // Maps and maps count as the same folder, so an archive that lies wholly inside it is an
        // ordinary update and no sign of a wrong zipping level.
        row("everything in a folder an earlier update has", {{Z::file("Maps/m0.dat", "m")}}, true,
            {Z::file("maps/m1.dat", "m")}, {});
    }
    void addRefusesWhatStrandsPlayers()
    {
        QFETCH(QList<Entries>, earlier);
        QFETCH(bool, indices);
        QFETCH(Entries, next);
        QFETCH(QString, into);
        QFETCH(bool, yes);
        QFETCH(QStringList, says);
        Operator op;
        op.sealedKey(QStringLiteral("e"));
        const QByteArray keyLine = op.keyLine(QStringLiteral("e"));
        const SigningFixture stranger;
        // In an entry's data {k} stands for the whole key as an updater.ini lists it, while in the
        // expected messages below the same mark becomes the short key id. The order matters too:
        // the data must be filled in before the archive is written.
        for (ZipFixture::Entry &entry : next)
            entry.data.replace("{k}", keyLine).replace("{other}", stranger.publicKeyLine());
        for (QString &said : says)
            said.replace(QStringLiteral("{k}"), op.keyId(QStringLiteral("e")));
        for (qsizetype i = 0; i < earlier.size(); ++i) {
            const QString input = op.path(QStringLiteral("e%1.zip").arg(i));
            QVERIFY(ZipFixture::write(input, earlier[i]));
            QVERIFY(op.publisher.add(op.server(), input, op.path(QStringLiteral("e.key")), 1).ok());
            if (!indices) {
                // The names are derived from the full path here, so the results can be removed
                // directly. Taking away both the index and its signature leaves an archive as an
                // older release has it, and add has to read its entries from the archive.
                const QString index = ServerLayout::indexName(
                    op.path(QStringLiteral("srv/") + ServerLayout::archiveName(double(i))));
                QVERIFY(QFile::remove(index));
                QVERIFY(QFile::remove(ServerLayout::signatureName(index)));
            }
        }
        const QString input = op.path(QStringLiteral("next.zip"));
        QVERIFY(ZipFixture::write(input, next));
        const auto before = op.serverFiles();
        // serverFiles sees only srv/, but one row names the work folder itself as the server
        // folder. This list of visible names shows that add created nothing there either.
        const QStringList work = QDir(op.work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        op.asked = 0;
        op.printed.clear();
        const Outcome added = op.publisher.add(op.work.filePath(into), input,
                                               op.path(QStringLiteral("e.key")), 1,
                                               {false, QString(), yes});
        // Success and an empty list of expected texts must go together. The message is given for
        // the failure case, since it tells why an update that was meant to pass was refused.
        QVERIFY2(added.ok() == says.isEmpty(), qPrintable(added.message));
        if (added.ok()) {
            // What add accepted must also satisfy check, otherwise the two would hold the folder
            // to different rules.
            QVERIFY(op.check(QStringLiteral("e")).ok());
            // What players take from the update besides its files is said.
            const QString shipped = op.printed.join(u'\n');
            if (next.first().name.toLower() == "updater.ini")
                QVERIFY2(shipped.contains(QStringLiteral("This update replaces updater.ini: "
                                                         "players then fetch from "
                                                         "https://updates.example.org/au/")),
                         qPrintable(shipped));
            if (next.first().name == "soraveller.exe")
                QVERIFY2(shipped.contains(QStringLiteral("This update replaces the updater "
                                                         "(soraveller.exe).")),
                         qPrintable(shipped));
            if (yes)
                QVERIFY2(shipped.contains(QStringLiteral("warning: patch7/ holds everything")),
                         qPrintable(shipped));
            return;
        }
        QCOMPARE(QDir(op.work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), work);
        for (const QString &said : says)
            QVERIFY2(added.message.contains(said), qPrintable(added.message));
        // The key has a password, so a count of 0 shows that the refusal came before the question.
        QCOMPARE(op.asked, 0);
        QCOMPARE(op.serverFiles(), before);
    }

    // check of a folder holds every archive against those before it as add would, and says
    // which update players stop at; an update players stop at is no ground for later faults.
    void checkFindsWhatStrandsPlayers_data()
    {
        // The folders are built by publishSigned and not by add, because add would refuse to
        // create most of these states.
        QTest::addColumn<QList<Entries>>("archives"); // {other}: another key's PublicKey line
        QTest::addColumn<QString>("ownerOnly");       // a file then made readable by its owner
        QTest::addColumn<QStringList>("lines");       // all but the last, each by its start
        QTest::addColumn<bool>("ok");
        using Z = ZipFixture;
        const QByteArray base = "UpdateServerBase=https://updates.example.org/au/\n";
        QTest::newRow("an updater.ini without a server")
            << QList<Entries>{{Z::file("updater.ini", "PublicKey={other}\n")}} << QString()
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: FAULT: updater.ini in the archive "
                                          "replaces every player's own, and players read no "
                                          "server from it")}
            << false;
        QTest::newRow("an update signed by a key the last updater.ini does not list")
            << QList<Entries>{{Z::file("updater.ini", base + "PublicKey={other}\n")},
                              {Z::file("a.txt", "a")}}
            << QString()
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: ok"),
                           QStringLiteral("ACTUALIZACION1.zip: FAULT: signed with key id {k}, but "
                                          "the updater.ini of ACTUALIZACION0.zip lists key id(s) "
                                          "{o}: players who installed that stop here")}
            << false;
        // A warning and not a fault: the bytes are right and the check passes, yet players could
        // still be turned away by the web server.
        QTest::newRow("a signature only its owner may read")
            << QList<Entries>{{Z::file("a.txt", "a")}} << QStringLiteral("ACTUALIZACION0.zip.minisig")
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: ok"),
                           QStringLiteral("warning: ACTUALIZACION0.zip.minisig: only its owner may "
                                          "read it (-rw-------): a web server that runs as another "
                                          "user answers 403")}
            << true;
        QTest::newRow("a folder only its owner may enter")
            << QList<Entries>{{Z::file("a.txt", "a")}} << QStringLiteral(".")
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: ok"),
                           QStringLiteral("warning: {srv}: only its owner may enter it (drwx------)")}
            << true;
        QTest::newRow("a file, then a path through it")
            << QList<Entries>{{Z::file("x", "x")}, {Z::file("x/y", "y")}} << QString()
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: ok"),
                           QStringLiteral("ACTUALIZACION1.zip: FAULT: entry \"x/y\" needs a "
                                          "folder where ACTUALIZACION0.zip (update 1) writes the "
                                          "file \"x\"")}
            << false;
        // The second archive is refused and therefore writes nothing for players. The third is
        // judged as if only the first had been installed, where maps is still a folder, and so it
        // is ok.
        QTest::newRow("a folder, then a file of its name, then a file beside the folder")
            << QList<Entries>{{Z::file("maps/m1.dat", "m")}, {Z::file("Maps", "m")},
                              {Z::file("maps/m2.dat", "m")}}
            << QString()
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: ok"),
                           QStringLiteral("ACTUALIZACION1.zip: FAULT: entry \"Maps\" is a file "
                                          "where ACTUALIZACION0.zip (update 1) makes a folder"),
                           QStringLiteral("ACTUALIZACION2.zip: ok")}
            << false;
        QTest::newRow("a name written twice in another case")
            << QList<Entries>{{Z::file("a.txt", "1"), Z::file("A.txt", "2")}} << QString()
            << QStringList{QStringLiteral("ACTUALIZACION0.zip: FAULT: refused by the updater: La "
                                          "entrada «A.txt» repite la entrada «a.txt»")}
            << false;
    }
    void checkFindsWhatStrandsPlayers()
    {
        QFETCH(QList<Entries>, archives);
        QFETCH(QString, ownerOnly);
        QFETCH(QStringList, lines);
        QFETCH(bool, ok);
        TempFolder work;
        const SigningFixture signer;
        const SigningFixture stranger;
        // Filled in before signing, since any later change to the data would break the signatures.
        // The stranger signs nothing and only lends a key that players would be told to trust.
        for (Entries &entries : archives)
            for (ZipFixture::Entry &entry : entries)
                entry.data.replace("{other}", stranger.publicKeyLine());
        publishSigned(work, QStringLiteral("srv"), archives, signer);
        work.write(QStringLiteral("k.pub"), signer.publicKeyFile());
        const QString srv = work.filePath(QStringLiteral("srv"));
        // A folder needs the execute bit for its owner to enter it, while a file does not, which
        // gives drwx------ for the one and -rw------- for the other. These are the modes that the
        // expected warnings quote.
        if (!ownerOnly.isEmpty())
            QVERIFY(QFile::setPermissions(QDir(srv).filePath(ownerOnly),
                                          QFile::ReadOwner | QFile::WriteOwner |
                                              (ownerOnly == u"." ? QFile::ExeOwner
                                                                 : QFileDevice::Permissions())));
        QStringList printed;
        Publisher publisher([&](const QString &line) { printed << line; },
                            [](bool, QByteArray *) { return Outcome::success(); });
        const Outcome checked = publisher.check(srv, work.filePath(QStringLiteral("k.pub")));
        QCOMPARE(checked.ok(), ok);
        // One more than the row lists, for the closing line about Num.txt.
        QCOMPARE(printed.size(), lines.size() + 1);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString line = QString(lines[i])
                                     .replace(QStringLiteral("{k}"),
                                              Minisign::keyIdText(signer.keyId()))
                                     .replace(QStringLiteral("{o}"),
                                              Minisign::keyIdText(stranger.keyId()))
                                     .replace(QStringLiteral("{srv}"), srv);
            QVERIFY2(printed[i].startsWith(line), qPrintable(printed[i]));
        }
    }

    // add under a umask that keeps every new file to its owner (usual where secret keys are
    // handled): what it publishes is still what a web server running as another user reads.
    void publishedFilesAreReadableWhateverTheUmask()
    {
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        QVERIFY(op.add(0).ok());
        // The umask belongs to the whole process. It is put back right after the call and before
        // the result is looked at, because a failing check returns from this function and would
        // leave later tests running with the strict mask.
        const mode_t before = ::umask(077);
        const Outcome added = op.add(1);
        ::umask(before);
        QVERIFY2(added.ok(), qPrintable(added.message));
        const QStringList published = QDir(op.server()).entryList(QDir::Files);
        // One count file and four files for each of two updates: the archive, its signature, its
        // index and the index's signature, so 1 + 2 * 4 = 9.
        QCOMPARE(published.size(), 9); // Num.txt, and two archives with signature and index
        for (const QString &name : published) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(QDir(op.server()).filePath(name)).constData(), &info),
                     0);
            // Exactly 0644 is required of the files from both adds, so a file made under the
            // ordinary mask and one made under the strict mask end up alike.
            QVERIFY2((info.st_mode & 0777) == 0644, qPrintable(name));
        }
        op.printed.clear();
        QVERIFY(op.check().ok());
        QVERIFY2(!op.printed.join(u'\n').contains(QStringLiteral("warning")),
                 qPrintable(op.printed.join(u'\n')));
    }

    // add publishes each deflated entry deflated again, a full flush at each chunk's end: every
    // chunk's compressed bytes, a range of the archive the index's tiling gives, inflate alone
    // to the bytes whose hash the index signs, and the chunks together are the operator's file.
    void addPublishesEntriesInChunks_data()
    {
        QTest::addColumn<Zipper>("zipper");
        QTest::newRow("libarchive, data descriptors") << Zipper::Libarchive;
        QTest::newRow("Python's zipfile, Zip64 fields") << Zipper::PythonZip64;
        QTest::newRow("Info-ZIP's zip -fz, Zip64 end records") << Zipper::InfoZipZip64;
    }
    void addPublishesEntriesInChunks()
    {
        QFETCH(Zipper, zipper);
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        if (!writeDeflatedInput(op, zipper))
            QSKIP("the zipper is not installed");
        const Outcome added = op.publisher.add(op.server(), op.path(QStringLiteral("in.zip")),
                                               op.path(QStringLiteral("k.key")), 1);
        QVERIFY2(added.ok(), qPrintable(added.message));
        // The number of entries may be 1 or 2: the empty file has nothing to cut, and a zipper may
        // store the six bytes of the note because deflating would not make them smaller.
        QVERIFY2(op.printed.join(u'\n').contains(QRegularExpression(
                     QStringLiteral("ACTUALIZACION0.zip: [12] deflated entr(y|ies) deflated again "
                                    "in [0-9]+ chunks"))),
                 qPrintable(op.printed.join(u'\n')));
        QVERIFY(op.check().ok());
        const QByteArray archive = op.work.read(QStringLiteral("srv/ACTUALIZACION0.zip"));
        QString why;
        const auto index =
            ArchiveIndex::parse(op.work.read(QStringLiteral("srv/ACTUALIZACION0.zip.index")), &why);
        QVERIFY2(index, qPrintable(why));
        QVERIFY(index->cutting());
        QVERIFY(index->checkArchive(op.path(QStringLiteral("srv/ACTUALIZACION0.zip"))).ok());
        QHash<QByteArray, QByteArray> files;
        for (const auto &file : deflatedFiles())
            files.insert(file.first, file.second);
        // Walks through each entry's chunks by adding up their sizes from where its data begins.
        // No chunk records its own position, so a wrong size anywhere would shift all the later
        // ones and make them fail to inflate.
        for (const ArchiveIndex::Entry &entry : index->entries()) {
            QCOMPARE(entry.chunks.isEmpty(), files.value(entry.storedName).isEmpty());
            // A local header has 30 fixed bytes, followed by the name and an extra field whose
            // lengths stand at bytes 26 and 28, two bytes each. With a 13-byte name such as
            // data/pack.dat and no extra field, the data starts 43 bytes after the entry's offset.
            const QByteArray head = archive.mid(entry.offset, 30);
            qint64 at = entry.offset + 30 + qint64(ZipDirectory::le(head, 26, 2)) +
                        qint64(ZipDirectory::le(head, 28, 2));
            QByteArray whole;
            for (qsizetype i = 0; i < entry.chunks.size(); ++i) {
                const ArchiveIndex::Chunk &chunk = entry.chunks[i];
                const QByteArray held = archive.mid(at, chunk.compressedSize);
                // A stored entry's chunk is its own bytes (zip stores what deflate cannot shrink).
                const auto inflated =
                    entry.method == 0 ? std::optional(qMakePair(held, i + 1 == entry.chunks.size()))
                                      : inflateAlone(held, chunk.size);
                QVERIFY2(inflated, qPrintable(QStringLiteral("chunk %1 of %2")
                                                  .arg(i)
                                                  .arg(QString::fromLatin1(entry.storedName))));
                QCOMPARE(inflated->first.size(), chunk.size);
                QCOMPARE(ArchiveIndex::entryHash(inflated->first), chunk.hash);
                // Only the last chunk may end the deflate stream. An earlier end would make other
                // tools stop reading the entry there, and none at the end would leave the entry
                // unfinished.
                QCOMPARE(inflated->second, i + 1 == entry.chunks.size());
                whole += inflated->first;
                at += chunk.compressedSize;
            }
            // A plain comparison, so a failure does not try to print more than a megabyte of
            // content.
            QVERIFY(whole == files.value(entry.storedName));
        }
        QCOMPARE(index->entries()[0].storedName, QByteArray("data/pack.dat"));
        QCOMPARE(index->entries()[0].method, quint16(8));
        // Guards the test itself: an entry published as one large chunk would pass the loop above
        // without showing that chunks can be inflated apart from each other.
        QVERIFY(index->entries()[0].chunks.size() > 4);
    }

    // What add publishes is a ZIP as other tools read it: the same names, the operator's bytes,
    // every checksum right.
    void publishedChunksReadInOtherTools_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments"); // the archive's path follows
        // An asterisk means that the output must be the content of data/pack.dat and nothing else;
        // any other text only has to occur somewhere in the output.
        QTest::addColumn<QByteArray>("printed");    // what the output holds; the pack's bytes: "*"
        QTest::newRow("bsdtar -tvf")
            << QStringLiteral("bsdtar") << QStringList{QStringLiteral("-tvf")}
            << QByteArray("data/pack.dat");
        QTest::newRow("bsdtar -xOf")
            << QStringLiteral("bsdtar") << QStringList{QStringLiteral("-xOf")} << QByteArray("*");
        QTest::newRow("unzip -t") << QStringLiteral("unzip") << QStringList{QStringLiteral("-t")}
                                  << QByteArray("No errors detected");
        QTest::newRow("unzip -p") << QStringLiteral("unzip") << QStringList{QStringLiteral("-p")}
                                  << QByteArray("*");
        QTest::newRow("Python's zipfile")
            << QStringLiteral("python3")
            << QStringList{QStringLiteral("-c"),
                           QStringLiteral("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "assert z.testzip() is None\n"
                                          "sys.stdout.buffer.write(z.read('data/pack.dat'))\n")}
            << QByteArray("*");
    }
    void publishedChunksReadInOtherTools()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, printed);
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP("the tool is not installed (scripts/install-deps installs it)");
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        QVERIFY(writeDeflatedInput(op, Zipper::Libarchive));
        QVERIFY(op.publisher
                    .add(op.server(), op.path(QStringLiteral("in.zip")),
                         op.path(QStringLiteral("k.key")), 1)
                    .ok());
        arguments << op.path(QStringLiteral("srv/ACTUALIZACION0.zip"));
        // bsdtar and unzip would otherwise print the contents of all entries one after another.
        // The Python script picks the entry itself and takes only the archive's path.
        if (printed == "*" && program != QStringLiteral("python3"))
            arguments << QStringLiteral("data/pack.dat");
        QProcess tool;
        tool.start(program, arguments);
        QVERIFY(tool.waitForFinished(60000));
        const QByteArray out = tool.readAllStandardOutput();
        // The exit status matters as much as the output: unzip and bsdtar also report a damaged
        // entry through it, and the script's assertion makes Python fail on a bad checksum.
        QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
                 tool.readAllStandardError().constData());
        if (printed == "*")
            QVERIFY(out == deflatedFiles().first().second);
        else
            QVERIFY2(out.contains(printed), out.constData());
    }

    // index on a release of deflated archives: one the secret key signed is published in chunks,
    // deflated again and signed again, so that players verify the archive they are served; one
    // another accepted key signed stays as it is, its players may trust that key alone, with an
    // index of version 1.
    void indexCommandCutsADeflatedRelease_data()
    {
        QTest::addColumn<bool>("otherKey");
        QTest::newRow("signed by the secret key") << false;
        QTest::newRow("signed by another accepted key") << true;
    }
    void indexCommandCutsADeflatedRelease()
    {
        QFETCH(bool, otherKey);
        if (!StockMinisign::available())
            QSKIP("the stock minisign tool is not installed");
        Operator op;
        QVERIFY(StockMinisign::run({"-G", "-W", "-p", "s.pub", "-s", "s.key"}, op.work.path()));
        QVERIFY(StockMinisign::run({"-G", "-W", "-p", "o.pub", "-s", "o.key"}, op.work.path()));
        QVERIFY(writeDeflatedInput(op, Zipper::Libarchive));
        const QString name = QStringLiteral("ACTUALIZACION0.zip");
        // The archive is put in place as the zipper made it, deflated in one run per entry, so the
        // index command has something to cut.
        QVERIFY(QFile::copy(op.path(QStringLiteral("in.zip")), QDir(op.server()).filePath(name)));
        QVERIFY(StockMinisign::run(
            {QStringLiteral("-Sm"), name, QStringLiteral("-s"),
             op.path(otherKey ? QStringLiteral("o.key") : QStringLiteral("s.key"))},
            op.server()));
        op.work.write(QStringLiteral("srv/Num.txt"), "1");
        const QByteArray before = op.work.read(QStringLiteral("srv/") + name);

        // The key that signs is s, and o is passed as another accepted public key. In the second
        // row the archive carries o's signature, so without that argument it would be a fault.
        const Outcome indexed = op.publisher.index(op.server(), op.path(QStringLiteral("s.key")), 1,
                                                   {op.path(QStringLiteral("o.pub"))});
        QVERIFY2(indexed.ok(), qPrintable(op.printed.join(u'\n')));
        QVERIFY2(op.printed.value(0).startsWith(name + QStringLiteral(": index written")),
                 qPrintable(op.printed.join(u'\n')));
        const QByteArray after = op.work.read(QStringLiteral("srv/") + name);
        // Equal bytes are expected exactly when another key signed. Rewriting that archive would
        // need a new signature, which here could only be made with s.
        QCOMPARE(after == before, otherKey);
        QString why;
        const auto index = ArchiveIndex::parse(
            op.work.read(QStringLiteral("srv/") + name + QStringLiteral(".index")), &why);
        QVERIFY2(index, qPrintable(why));
        // The index follows the archive: chunks are listed where it was cut again, and left out
        // where it stayed as it was.
        QCOMPARE(bool(index->cutting()), !otherKey);
        QCOMPARE(index->entries()[0].chunks.isEmpty(), otherKey);
        // The archive as it now stands verifies, for the stock tool and for the folder's check.
        QVERIFY(StockMinisign::run(
            {"-Vm", "srv/ACTUALIZACION0.zip", "-p", otherKey ? "o.pub" : "s.pub"}, op.work.path()));
        QVERIFY(op.publisher
                    .check(op.server(), QStringList{op.path(QStringLiteral("s.pub")),
                                                    op.path(QStringLiteral("o.pub"))})
                    .ok());
        // The cut archive is built under a hidden name of its own before it takes the archive's
        // place, and neither row may leave that file behind.
        QVERIFY(!op.work.exists(QStringLiteral("srv/.ACTUALIZACION0.zip.chunked.tmp")));
    }

    // add --remove records a path with every content the published updates wrote there, read
    // as a player's folder matches names; a path no update wrote, one this update writes or a
    // folder is refused before the password, and nothing changes.
    void addRecordsRemovals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("refusal"); // empty: recorded
        QTest::newRow("a file two updates wrote") << QStringLiteral("data/old.pak") << QString();
        QTest::newRow("as Windows matches names") << QStringLiteral("DATA/Old.pak") << QString();
        QTest::newRow("never published")
            << QStringLiteral("data/none.txt") << QStringLiteral("no published update wrote it");
        QTest::newRow("written by this update")
            << QStringLiteral("data/new.txt") << QStringLiteral("this update writes it");
        QTest::newRow("a folder") << QStringLiteral("data/")
                                  << QStringLiteral("not the path of a file");
    }
    void addRecordsRemovals()
    {
        QFETCH(QString, path);
        QFETCH(QString, refusal);
        Operator op;
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        // The first two updates write data/old.pak with different contents, so a removal has two
        // contents to record. The third is the one that asks for the removal, and it brings
        // data/new.txt for the row in which both clash.
        const QList<Entries> updates = {
            {ZipFixture::file("data/old.pak", "first"), ZipFixture::file("data/keep.txt", "k")},
            {ZipFixture::file("data/old.pak", "second")},
            {ZipFixture::file("data/new.txt", "n")}};
        for (qsizetype i = 0; i < updates.size(); ++i) {
            const QString input = QStringLiteral("u%1.zip").arg(i);
            op.work.write(input, ZipFixture::build(updates[i]));
            Publisher::AddOptions options;
            if (i == 2)
                options.remove = QStringList{path};
            op.asked = 0;
            const Outcome added = op.publisher.add(op.server(), op.path(input),
                                                   op.path(QStringLiteral("k.key")), 1, options);
            // Reached for the two preparing updates in every row and for the third only when it
            // must succeed. A refused row ends inside the loop, with the count still at 2.
            if (i < 2 || refusal.isEmpty()) {
                QVERIFY2(added.ok(), qPrintable(added.message));
                continue;
            }
            QVERIFY2(added.message.contains(refusal), qPrintable(added.message));
            QCOMPARE(op.asked, 0);
            QCOMPARE(op.count(), QByteArray("2"));
            return;
        }
        QString why;
        const auto index =
            ArchiveIndex::parse(op.work.read(QStringLiteral("srv/ACTUALIZACION2.zip.index")), &why);
        QVERIFY2(index, qPrintable(why));
        // The index lists the known contents of a path in the order of their hashes and not of the
        // updates, so the expected list is sorted in the same way.
        QList<QByteArray> written = {ArchiveIndex::entryHash("first"),
                                     ArchiveIndex::entryHash("second")};
        std::sort(written.begin(), written.end());
        // The path is recorded as the operator typed it: the row with DATA/Old.pak expects that
        // spelling, although the updates wrote data/old.pak.
        QCOMPARE(index->removals(), (QList<ArchiveIndex::Removal>{{path.toUtf8(), written}}));
        QVERIFY(op.printed.contains(QStringLiteral("ACTUALIZACION2.zip removes %1 (2 content(s) "
                                                   "published there).")
                                        .arg(path)));
        QVERIFY(op.check().ok());
    }

    // Runs in both directions, since agreement with itself would not show that the key and
    // signature files follow the stock format.
    void interoperatesWithTheStockTool()
    {
        if (!StockMinisign::available())
            QSKIP("the stock minisign tool is not installed");
        Operator op;
        // Ours signs, the stock tool verifies.
        QVERIFY(op.keygen(QStringLiteral("k")).ok());
        QVERIFY(op.add(0).ok());
        QVERIFY(
            StockMinisign::run({"-Vm", "srv/ACTUALIZACION0.zip", "-p", "k.pub"}, op.work.path()));
        // ... with the archive's exact size among the signed fields.
        const QByteArray size =
            QByteArray::number(op.work.read(QStringLiteral("srv/ACTUALIZACION0.zip")).size());
        // Looks for the signed line's fields in their exact order with tabs between them. The size
        // comes from the published file, so it is that of the bytes players download.
        QVERIFY(op.work.read(QStringLiteral("srv/ACTUALIZACION0.zip.minisig"))
                    .contains("\tfile:ACTUALIZACION0.zip\tsize:" + size + "\thashed\n"));

        // The stock tool makes the key and signs; ours checks.
        QVERIFY(StockMinisign::run({"-G", "-W", "-p", "s.pub", "-s", "s.key"}, op.work.path()));
        TempFolder stock;
        // The number 5 only picks some content. The copy is named ACTUALIZACION0.zip before it is
        // signed, because the signature names the file and the check looks for slot 0.
        QVERIFY(QFile::copy(op.archive(5), stock.filePath(QStringLiteral("ACTUALIZACION0.zip"))));
        QVERIFY(StockMinisign::run({QStringLiteral("-Sm"), QStringLiteral("ACTUALIZACION0.zip"),
                                    QStringLiteral("-s"), op.path(QStringLiteral("s.key"))},
                                   stock.path()));
        // Written with a newline, as an editor or a shell would leave it; check must still read it
        // as 1, although add itself writes none.
        stock.write(QStringLiteral("Num.txt"), "1\n");
        QVERIFY(op.publisher.check(stock.path(), op.path(QStringLiteral("s.pub"))).ok());
        // And our add takes the stock tool's secret key (another key than srv/'s so far).
        QVERIFY(op.add(1, QStringLiteral("s"), {true, QString(), true}).ok());
    }
};

QTEST_MAIN(TestPublish)
#include "test_publish.moc"
