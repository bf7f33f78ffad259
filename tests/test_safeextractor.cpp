/*
 * Runs SafeExtractor on archives that ZipFixture builds and compares the folders on disk with what
 * they should hold afterwards. Tests with many cases take them from a function of the same name
 * ending in _data, whose columns the test fetches by name and type. Accepted archives are judged
 * by listing, contents or modes; refused ones by the ErrorKind and, in most tests, by a snapshot
 * or listing taken before the call that must still match after it. ErrorKind::Archive is expected
 * where the archive itself is at fault, ErrorKind::Disk where the target folder or the disk stands
 * in the way. The helpers up front build ZIP fields, patch finished archives at fixed record
 * offsets and lay out the game folder that the refusal tests share.
 */
#include "install/SafeExtractor.h"
#include "install/Staging.h"
#include "support/PseudoRandom.h"
#include "support/TempFolder.h"
#include "support/ZipFixture.h"
#include "util/Platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>

#include <csignal>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Test columns travel inside QVariant, so a type of our own must be declared at global scope
// before addColumn or QFETCH can use it.
Q_DECLARE_METATYPE(ZipFixture::Entry)

// How an install fails before its files are placed.
enum class Fault {
    DamagedLastEntry, // the last entry's checksum is wrong, after a large one
    FileNotReplaceable, // one of the files it replaces is marked immutable
    WriteFails,       // the disk refuses a write part way (a file size limit here)
    BelowTheFloor,    // the disk holds the new files, but not with the floor kept free on top
};
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(ErrorKind)

using Entries = QList<ZipFixture::Entry>;
using Files = QMap<QString, QByteArray>;

namespace {

// Test names are UTF-8 source text; the build forbids the implicit conversion.
Files files(std::initializer_list<std::pair<const char *, QByteArray>> items)
{
    // QMap keeps its keys sorted and unique, so a name listed twice would keep only the later
    // content.
    Files out;
    for (const auto &[name, content] : items)
        out.insert(QString::fromUtf8(name), content);
    return out;
}

QStringList names(std::initializer_list<const char *> items)
{
    // The order of the arguments is kept and nothing is sorted here, while TempFolder::listing is
    // compared in sorted order. Callers therefore write the names already sorted, upper case
    // before lower: "LEEME.txt" comes before "data".
    QStringList out;
    for (const char *name : items)
        out << QString::fromUtf8(name);
    return out;
}

ZipFixture::Entry flagged(ZipFixture::Entry entry)
{
    // Only the flag changes; the name's bytes stay as given, so the caller must already have
    // written them as UTF-8. The entry is taken by value, which leaves the caller's own copy
    // unflagged.
    entry.utf8Flag = true;
    return entry;
}

// Every folder that the files imply, with the files themselves.
QStringList listingOf(const Files &files)
{
    // For "Graficos/Mapas/m.bmp" the loop yields "Graficos", "Graficos/Mapas" and the file itself.
    // A prefix shared by several files is added once.
    QStringList out;
    for (const QString &path : files.keys()) {
        const QStringList parts = path.split(QLatin1Char('/'));
        for (qsizetype i = 1; i <= parts.size(); ++i) {
            const QString prefix = parts.mid(0, i).join(QLatin1Char('/'));
            if (!out.contains(prefix))
                out << prefix;
        }
    }
    // Prefixes come out grouped by file, so they are sorted once more to line up with the folder's
    // listing.
    out.sort();
    return out;
}

// PKWARE's Unix extra field: times and owner, then whatever the entry links to.
QByteArray unixField(const QByteArray &linkedTo)
{
    // The size counts what follows the four-byte header: twelve bytes of times and owner plus the
    // link's target. For "bueno.txt" that is 12 + 9 = 21, stored as 0x15 0x00, and the whole field
    // is 25 bytes long. With no target the size is 12, which marks no link.
    const int size = 12 + int(linkedTo.size());
    // Zero-filled, so times and owner stay zero and only the tag and the size need writing.
    QByteArray field(4 + 12, '\0');
    field[0] = 0x0d;
    field[2] = char(size & 0xFF);
    field[3] = char(size >> 8);
    return field + linkedTo;
}

// A hard link as ZIP records one: a file entry that names the entry it shares its data with.
ZipFixture::Entry hardLink(const QByteArray &name, const QByteArray &linkedTo)
{
    // The entry carries no data of its own. What makes it a link is the extra field alone, so a
    // check that looks just at the entry's type or mode would take it for an empty file.
    ZipFixture::Entry entry = ZipFixture::file(name, QByteArray());
    entry.extra = unixField(linkedTo);
    return entry;
}

// Where the records of one kind begin in a built archive: "PK\3\4" local headers, "PK\1\2"
// directory entries, "PK\5\6" the end record.
QList<qsizetype> recordsOf(const QByteArray &zip, const char *signature)
{
    // This is a plain byte search, not a walk through the records: a signature inside an entry's
    // data would be found as well. The contents used with it must not hold one. Positions come in
    // file order, so [1] is the second entry's record, and they go stale as soon as bytes are
    // inserted in front of them.
    QList<qsizetype> found;
    for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 1))
        found.append(at);
    return found;
}

// ZIP numbers are little-endian, so the low byte goes first. The bytes are overwritten in place
// and the archive does not grow; both positions must already exist.
void put16At(QByteArray &zip, qsizetype at, quint16 value)
{
    zip[at] = char(value & 0xFF);
    zip[at + 1] = char(value >> 8);
}

void put32At(QByteArray &zip, qsizetype at, quint32 value)
{
    // The low half goes first: 0x06064b50 is written as 50 4b 06 06, which reads as "PK\6\6".
    put16At(zip, at, quint16(value & 0xFFFF));
    put16At(zip, at + 2, quint16(value >> 16));
}

quint32 get32At(const QByteArray &zip, qsizetype at)
{
    // Starts from the highest byte and shifts down to the lowest: the bytes 10 02 00 00 give
    // 0x210, or 528. The cast to quint8 matters because a plain char may be signed, and a byte
    // from 0x80 up would then fill the higher bits with ones.
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(zip[at + i]);
    return value;
}

// What the directory and the local headers (or the end record and what it counts) tell apart,
// in a two-entry archive that is otherwise fine: the second entry's local header changed at
// offset by value, or the bytes changed as edit says.
QByteArray twoHalves(const std::function<void(QByteArray &zip)> &edit,
                     const ZipFixture::Entry &second = ZipFixture::file("b.txt", "segundo"))
{
    // The first entry is always "bueno.txt", so index 1 in recordsOf is the entry under test. The
    // edit works on a finished archive, and nothing is recomputed after it: lengths, offsets and
    // checksums it leaves alone keep their old values.
    QByteArray zip = ZipFixture::build({ZipFixture::file("bueno.txt", "bueno"), second});
    edit(zip);
    return zip;
}

// Every name below the root with what it holds: a file's bytes, a link's target as stored, or a
// mark for a folder.
Files snapshot(const TempFolder &folder)
{
    Files out;
    for (const QString &name : folder.listing()) {
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const QFileInfo info(folder.filePath(name));
        // Links are asked about first because isDir follows them: a link to a folder would
        // otherwise be recorded as a folder, and a change of its target would go unseen.
        if (info.isSymLink()) {
#ifdef Q_OS_WIN
            out.insert(name, "enlace a " + QFile::encodeName(info.symLinkTarget()));
#else
            char target[4096];
            // readlink gives the target exactly as stored, relative or not, and adds no final
            // zero, so its return value sets the length. A failure returns -1, which becomes an
            // empty target and not a negative size.
            const ssize_t size = ::readlink(path.constData(), target, sizeof target);
            out.insert(name, "enlace a " + QByteArray(target, int(qMax<ssize_t>(size, 0))));
#endif
        } else if (info.isDir()) {
            out.insert(name, "carpeta");
        } else {
            out.insert(name, folder.read(name));
        }
    }
    return out;
}

// outer/app is the game folder; the player keeps the saved games elsewhere, reached through a
// link of the game folder's own. Windows has no POSIX link to plant: there the folder has none,
// and the rows about one are skipped.
bool gameFolderWithALink(const TempFolder &outer)
{
    // Each file stands for one way to do harm: the first two could be overwritten inside the game
    // folder, elsewhere/f through the link, and outside.txt through a path that climbs out.
    outer.write(QStringLiteral("app/data/map1.dat"), "viejo");
    outer.write(QStringLiteral("app/LEEME.txt"), "viejo");
    outer.write(QStringLiteral("elsewhere/f"), "partida");
    outer.write(QStringLiteral("outside.txt"), "fuera");
#ifdef Q_OS_WIN
    return true;
#else
    // The target is resolved from the folder that holds the link, so "../elsewhere" from app/
    // means outer/elsewhere. False comes back when the link cannot be made, and callers stop
    // there, since the rows about it would prove nothing.
    return ::symlink("../elsewhere",
                     QFile::encodeName(outer.filePath(QStringLiteral("app/saves"))).constData()) ==
           0;
#endif
}

bool isOwnLinkRowOnWindows()
{
#ifdef Q_OS_WIN
    // Rows are picked by the words "own link" in their tag. A row that needs the planted link must
    // keep those words in its name, or it will run on Windows without the link.
    return QByteArray(QTest::currentDataTag()).contains("own link");
#else
    return false;
#endif
}

QString archiveIn(const TempFolder &store, const QByteArray &bytes)
{
    // The archive goes into a folder apart from the one extracted into, so it does not show up in
    // the listing of the result. The path is good only while the store lives.
    const QString path = store.filePath(QStringLiteral("ACTUALIZACION1.zip"));
    store.write(QStringLiteral("ACTUALIZACION1.zip"), bytes);
    return path;
}

} // namespace

// QtTest runs the private slots in the order they are declared and pairs each test with the slot
// of the same name ending in _data. A data slot under any other name would be run as a test of its
// own.
class TestSafeExtractor : public QObject
{
    Q_OBJECT

private slots:
    void placesEntries_data();
    void placesEntries();
    void replacesExistingFilesWhateverTheirCaseOrAge();
    void refusesHostileArchives_data();
    void refusesHostileArchives();
    void refusesEntryEncryptedByZipTool();
    void refusesWhenTheFolderBlocksAnEntry_data();
    void refusesWhenTheFolderBlocksAnEntry();
    void refusesTheUpdatersOwnPlaces_data();
    void refusesTheUpdatersOwnPlaces();
    void failureBeforePlacingLeavesTheFolderAsItWas_data();
    void failureBeforePlacingLeavesTheFolderAsItWas();
    void damageFoundLateKeepsTheOldFile_data();
    void damageFoundLateKeepsTheOldFile();
    void extractsIntoAFolderReachedThroughALink();
    void modes_data();
    void modes();
    void callsShareNothing();
};

void TestSafeExtractor::placesEntries_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<Files>("files");

    using Z = ZipFixture;
    // In the expected files a folder that would not follow from a file path is listed by itself
    // with null content; listingOf adds the folders that do.
    QTest::newRow("entry in a sub-folder creates it")
        << Z::build({Z::file("data/map1.dat", "mapa")}) << files({{"data/map1.dat", "mapa"}});
    QTest::newRow("folder entries, nested")
        << Z::build({Z::folder("Graficos"), Z::folder("Graficos/Vacia"),
                     Z::file("Graficos/Mapas/m.bmp", "bmp")})
        << files({{"Graficos/Mapas/m.bmp", "bmp"}, {"Graficos/Vacia", {}}});
    QTest::newRow("backslash names")
        << Z::build({Z::file("Datos\\Sub\\f.txt", "f"), Z::file("Datos\\g.txt", "g")})
        << files({{"Datos/Sub/f.txt", "f"}, {"Datos/g.txt", "g"}});
    // In CP437 the byte A4 is "ñ". Alone it is not valid UTF-8, which tells this name from the
    // unflagged UTF-8 one further down.
    QTest::newRow("CP437 name") << Z::build({Z::file("Ni\xA4o.bmp", "n")})
                                << files({{"Niño.bmp", "n"}});
    QTest::newRow("UTF-8 flagged name")
        << Z::build({flagged(Z::file("Ni\xC3\xB1o.bmp", "n"))}) << files({{"Niño.bmp", "n"}});
    // CC 83 is the combining tilde U+0303, written after a plain "n". The file is expected under
    // the composed spelling, so that the same name from different tools lands on one file.
    QTest::newRow("UTF-8 flagged name stored decomposed, as Mac tools write it")
        << Z::build({flagged(Z::file("Sonidos/Nin\xCC\x83o.wav", "n"))})
        << files({{"Sonidos/Niño.wav", "n"}});
    // "Mapa~2023" has nine characters before the dot, one more than a Windows short name can have,
    // so it cannot be mistaken for one. Names of eight or fewer in this form are refused in
    // refusesHostileArchives_data.
    QTest::newRow("a tilde in names longer than a short name")
        << Z::build({Z::file("Mapa~2023.dat", "m"), Z::file("backup~12345678.txt", "b")})
        << files({{"Mapa~2023.dat", "m"}, {"backup~12345678.txt", "b"}});
    QTest::newRow("UTF-8 name without the flag, as zip on Linux writes it")
        << Z::build({Z::file("Canci\xC3\xB3n\\Ni\xC3\xB1o.txt", "c")})
        << files({{"Canción/Niño.txt", "c"}});
    QTest::newRow("packed from inside a folder: \"./\" and \"./\" prefixes, as bsdtar writes")
        << Z::build({Z::folder("./"), Z::file("./leeme.txt", "l"), Z::folder("./mapas/"),
                     Z::file("./mapas/m1.dat", "m")})
        << files({{"leeme.txt", "l"}, {"mapas", {}}, {"mapas/m1.dat", "m"}});
    QTest::newRow("dot components and an empty file")
        << Z::build({Z::file("./a/./b.txt", "b"), Z::file("vacio.dat", "")})
        << files({{"a/b.txt", "b"}, {"vacio.dat", ""}});
    // The stub pushes the archive back by seven bytes, while the offsets inside it still count
    // from the archive's own start. The reader has to allow for that difference.
    QTest::newRow("behind a self-extractor's stub")
        << QByteArray("MZ stub") + Z::build({Z::file("a.txt", "a")}) << files({{"a.txt", "a"}});
    // An operator moves players to a new updater or server with an archive.
    QTest::newRow("the updater's executable and settings, and files beside the counter")
        << Z::build({Z::file("soraveller", "nuevo"), Z::file("updater.ini", "ini"),
                     Z::folder("INIT/"), Z::file("INIT/opciones.cfg", "o"),
                     Z::file("viejas/ACTUALIZACION1.zip", "z")})
        << files({{"soraveller", "nuevo"}, {"updater.ini", "ini"}, {"INIT/opciones.cfg", "o"},
                  {"viejas/ACTUALIZACION1.zip", "z"}});
    Z::Entry withTimes = Z::file("fechas.txt", "f");
    // This is the same field that hardLink writes, with nothing after the twelve fixed bytes. The
    // field's presence alone must not make an entry a link.
    withTimes.extra = unixField({});
    QTest::newRow("Unix field with times only")
        << Z::build({withTimes}) << files({{"fechas.txt", "f"}});

    TempFolder scratch;
    // Random bytes hardly shrink and the run of "z" shrinks to almost nothing, so the deflated
    // entry has both a long compressed stretch and one that expands greatly. Together they unpack
    // to 5 MiB.
    const QByteArray big = pseudoRandom(3 * 1024 * 1024) + QByteArray(2 * 1024 * 1024, 'z');
    const QString deflated = scratch.filePath(QStringLiteral("d.zip"));
    QVERIFY(ZipFixture::writeDeflated(deflated, {{"grande.dat", big}, {"sub/p.txt", "pequeño"}}));
    QTest::newRow("deflated, larger than any buffer")
        << scratch.read(QStringLiteral("d.zip"))
        << files({{"grande.dat", big}, {"sub/p.txt", "pequeño"}});
}

void TestSafeExtractor::placesEntries()
{
    // The listing is compared before the contents, so a missing or extra name fails there, with
    // both lists shown.
    QFETCH(QByteArray, archive);
    QFETCH(Files, files);

    TempFolder store;
    TempFolder app;
    const Outcome outcome = SafeExtractor::extract(archiveIn(store, archive), app.path());
    QVERIFY2(outcome.ok(), qPrintable(outcome.message));

    // Folders stand for themselves in the listing; a folder holds no content to compare.
    QCOMPARE(app.listing(), listingOf(files));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // The null content of a folder row is only a placeholder and must not be read as a file.
        if (QFileInfo(app.filePath(it.key())).isFile())
            QCOMPARE(app.read(it.key()), it.value());
    }
}

void TestSafeExtractor::replacesExistingFilesWhateverTheirCaseOrAge()
{
    TempFolder store;
    TempFolder app;
    app.write(QStringLiteral("data/map1.dat"), "viejo");
    app.write(QStringLiteral("LEEME.txt"), "viejo");
    {
        // The old file is dated thirty days ahead: an extractor that kept the newer of two files
        // would leave "viejo" in place. The block closes the file before the extraction replaces
        // it, which matters on Windows, where an open file can block its replacement.
        QFile newer(app.filePath(QStringLiteral("data/map1.dat")));
        QVERIFY(newer.open(QIODevice::ReadWrite));
        QVERIFY(newer.setFileTime(QDateTime::currentDateTime().addDays(30),
                                  QFileDevice::FileModificationTime));
    }
    const QByteArray archive = ZipFixture::build({
        ZipFixture::file("Data/Map1.DAT", "nuevo"),
        ZipFixture::file("leeme.TXT", "nuevo"),
        ZipFixture::file("DATA\\Extra.txt", "extra"),
    });

    const Outcome outcome = SafeExtractor::extract(archiveIn(store, archive), app.path());
    QVERIFY2(outcome.ok(), qPrintable(outcome.message));
    // Names already in the folder keep their spelling: "Data/Map1.DAT" replaces data/map1.dat and
    // leaves no second file beside it. Only the new part of a path takes the archive's spelling,
    // so "DATA\Extra.txt" becomes data/Extra.txt.
    QCOMPARE(app.listing(), names({"LEEME.txt", "data", "data/Extra.txt", "data/map1.dat"}));
    QCOMPARE(app.read(QStringLiteral("data/map1.dat")), QByteArray("nuevo"));
    QCOMPARE(app.read(QStringLiteral("LEEME.txt")), QByteArray("nuevo"));
    QCOMPARE(app.read(QStringLiteral("data/Extra.txt")), QByteArray("extra"));
}

void TestSafeExtractor::refusesHostileArchives_data()
{
    QTest::addColumn<Entries>("entries"); // "@OUTER@" in a name stands for the test's outer folder
    QTest::addColumn<int>("cutTo");       // keep only this many bytes; -1 keeps all
    QTest::addColumn<QByteArray>("raw");  // when not null, the whole archive instead

    using Z = ZipFixture;
    // Most rows put this harmless entry first, so an extractor that wrote entries as it met them
    // would leave bueno.txt behind and fail the snapshot.
    const Z::Entry good = Z::file("bueno.txt", "bueno");
    auto row = [&](const char *name, const Entries &entries) {
        QTest::newRow(name) << entries << -1 << QByteArray();
    };
    row("../ component", {good, Z::file("../fuera.txt", "x")});
    row("..\\ component", {good, Z::file("..\\fuera.txt", "x")});
    // The path enters data, returns to the game folder and climbs one more step, so a check of the
    // first component alone would let it pass.
    row(".. deeper down", {good, Z::file("data/../../fuera.txt", "x")});
    row("absolute", {good, Z::file("@OUTER@/fuera.txt", "x")});
    row("absolute with backslash", {good, Z::file("\\fuera.txt", "x")});
    row("drive letter", {good, Z::file("C:\\fuera.txt", "x")});
    // Without a slash after the colon, Windows resolves the name against the current folder of
    // drive C, not against the game folder.
    row("drive letter, relative to the drive", {good, Z::file("C:fuera.txt", "x")});
    // The link alone writes nothing outside; the harm would come with the next entry, whose own
    // name has no ".." and no root.
    row("symlink out, then a file through it",
        {good, Z::symlink("enlace", "@OUTER@"), Z::file("enlace/fuera.txt", "x")});
    // Counted from app/data, where the link would stand, "../.." is the outer folder.
    row("relative symlink out", {good, Z::symlink("data/enlace", "../..")});
    // The second use of the link is spelled in another case, so comparing names byte for byte
    // would miss that the file goes through it.
    row("file through a symlink that stays inside",
        {good, Z::folder("data"), Z::symlink("enlace", "data"), Z::file("ENLACE/x.txt", "x")});
    // Each target below counts as inside when its ".." are counted as text.
    row("chained links", {good, Z::symlink("up", "."), Z::symlink("esc", "up/../outside.txt")});
    // The link l stands in d/e, so its "../.." leads back to the game folder. As text,
    // "d/e/l/../x" shortens to d/e/x, well inside; followed on disk, l is the game folder and the
    // ".." after it steps out.
    row("link through a deeper link",
        {good, Z::symlink("d/e/l", "../.."), Z::symlink("y", "d/e/l/../x")});
    // The target holds no ".." at all, yet in this game folder saves leads to elsewhere, so n
    // would reach elsewhere/f. The archive alone does not show this, and the pre-scan is still
    // expected to refuse it.
    row("link through the folder's own link", {good, Z::symlink("n", "saves/f")});
    // Named like the updater's own files, a link would carry its next writes out of the folder.
    row("link named like a download", {good, Z::symlink("ACTUALIZACION1.zip.part", "@OUTER@/x")});
    row("link named like a download's validator",
        {good, Z::symlink("ACTUALIZACION1.zip.part.validator", "@OUTER@/x")});
    row("link named like the counter's folder", {good, Z::symlink("INIT", "@OUTER@/elsewhere")});
    row("link named like the counter's temporary",
        {good, Z::symlink("INIT/.Actualizaciones.dat.tmp", "@OUTER@/outside.txt")});
    // Even a link that stays inside is expected to be refused. With no links accepted, where a
    // link leads never has to be worked out.
    row("harmless link inside the folder",
        {good, Z::file("data/mapa.dat", "mapa"), Z::symlink("data/enlace", "mapa.dat")});
    // Names Windows cannot hold, or reads as something else: refused for every player.
    row("device name", {good, Z::file("CON", "x")});
    row("device name with an extension, in another case", {good, Z::file("datos/com1.txt", "x")});
    // C2 B9 is the superscript one, U+00B9. Windows counts it as a digit in device names, so LPT¹
    // is reserved like LPT1, whatever the extension.
    row("device name with a superscript digit", {good, Z::file("LPT\xC2\xB9.log", "x")});
    row("device name as a folder", {good, Z::file("aux/mapa.dat", "x")});
    row("second data stream", {good, Z::file("bueno.txt:oculto", "x")});
    row("final dot", {good, Z::file("mapa.", "x")});
    // The space ends a folder's name, not the whole path, so each component has to be checked by
    // itself. Windows drops such a final space and would open another name.
    row("final space", {good, Z::file("mapas /mapa.dat", "x")});
    row("wildcard", {good, Z::file("mapa?.dat", "x")});
    row("pipe", {good, Z::file("a|b.txt", "x")});
    row("short-name form", {good, Z::file("MAPAS~1.DAT", "x")});
    // Exactly eight characters, the longest a short name can be before its dot. On Windows such a
    // name may open an existing file with a quite different long name.
    row("short-name form of eight characters", {good, Z::file("datos/MAPA~123", "x")});
    row("console input device", {good, Z::file("CONIN$", "x")});
    row("console output device, in another case", {good, Z::file("datos/conout$", "x")});
    // At odds with itself, or with what stands in every game folder: every player would stop at
    // this update, whatever its folder holds.
    row("a file, then a path through it", {good, Z::file("x", "x"), Z::file("x/y", "y")});
    row("a folder, then a file of its name", {good, Z::folder("x/"), Z::file("x", "x")});
    // The clash shows only at the second entry: x/y implies the folder x, and then x arrives as a
    // file. Folders that are merely implied must therefore be remembered too.
    row("a path, then a file where its folder is", {good, Z::file("x/y", "y"), Z::file("x", "x")});
    row("a file, then a path through it in another case",
        {good, Z::file("Data", "d"), Z::file("data/y", "y")});
    // The first name is composed and flagged as UTF-8, the second decomposed and unflagged. They
    // meet only after both have been decoded and brought to one normal form.
    row("a file, then a path through it in another normal form",
        {good, flagged(Z::file("Ni\xC3\xB1o", "n")), Z::file("Nin\xCC\x83o/y", "y")});
    // One name written twice, in any spelling the file system takes as one: which bytes stand
    // would hang on the order of the writes, and the archive's index cannot name one entry.
    row("a name written twice", {good, Z::file("a.txt", "1"), Z::file("a.txt", "2")});
    row("a name written twice in another case", {good, Z::file("a.txt", "1"), Z::file("A.TXT", "2")});
    row("a name written twice in another normal form",
        {good, flagged(Z::file("Ni\xC3\xB1o.txt", "1")), Z::file("Nin\xCC\x83o.txt", "2")});
    // Dropping "./" and turning the backslash give datos/a.txt both times, so duplicates have to
    // be looked for after the names are cleaned up.
    row("a name written twice, once through \"./\"",
        {good, Z::file("datos/a.txt", "1"), Z::file("./datos\\a.txt", "2")});
    row("a folder named twice", {good, Z::folder("mapas/"), Z::folder("MAPAS/")});
    // placesEntries accepts a file called soraveller; only a folder in its place is refused, here
    // in another case as well.
    row("a folder where the updater's executable stands", {good, Z::folder("Soraveller/")});
    row("a file below the updater's Windows executable",
        {good, Z::file("soraveller.exe/leeme.txt", "x")});
    row("a folder where the updater's settings stand", {good, Z::folder("updater.ini/")});
    row("hard link", {good, hardLink("copia.txt", "bueno.txt")});
    // The link comes before the entry it names, so the refusal cannot depend on having met the
    // target already.
    row("hard link named before its file", {hardLink("copia.txt", "bueno.txt"), good});
    QTest::newRow("hard link, behind a self-extractor's stub")
        << Entries() << -1
        << QByteArray("MZ stub") + Z::build({good, hardLink("copia.txt", "bueno.txt")});
    // Only the flag is set and the data stays plain. refusesEntryEncryptedByZipTool covers an
    // entry that really is encrypted.
    Z::Entry encrypted = Z::file("cifrado.txt", "x");
    encrypted.encryptedFlag = true;
    row("encrypted entry", {good, encrypted});
    Z::Entry unknownMethod = Z::file("metodo.txt", "x");
    unknownMethod.method = 77;
    row("method that cannot be read", {good, unknownMethod});
    // A Linux file system usually takes names of up to 255 bytes, so 241 would fit on disk. The
    // refusal has to come from a limit of the extractor's own.
    row("over-long name component", {good, Z::file(QByteArray(241, 'a'), "x")});
    // Each part has 230 bytes, fewer than the 241 refused in the row before. Five of them with
    // four slashes make 1154 bytes, so the length of the whole path is what this row tries.
    row("over-long name", {good, Z::file(QByteArray(230, 'a') + "/" + QByteArray(230, 'b') + "/" +
                                             QByteArray(230, 'c') + "/" + QByteArray(230, 'd') +
                                             "/" + QByteArray(230, 'e'),
                                         "x")});
    // The string is split after \x01 because a hex escape takes every hex digit that follows:
    // "\x01b" would be the single byte 0x1B and the "b" would be lost.
    row("control character in a name", {good, Z::file("a\x01"
                                                      "b.txt",
                                                      "x")});
    // Nothing is left of this name once its dot components are dropped. A folder entry "./" is
    // accepted in placesEntries, but a file needs a name.
    row("name of dots only", {good, Z::file("./.", "x")});

    // One archive, one reading: the directory the checks read and the local headers libarchive
    // writes from must tell the same story, and the end record must count what is there.
    const auto raw = [](const char *name, const QByteArray &archive) {
        QTest::newRow(name) << Entries() << -1 << archive;
    };
    // Offsets 8 and 10 of the end record hold the entry counts for this disk and in total. 0xFFFF
    // says that the true count is in a Zip64 record, and there is none here, so a reader that took
    // the number at its word and one that looked further would disagree.
    raw("end record counting 0xFFFF entries without a Zip64 record, hiding a hard link",
        [&] {
            QByteArray zip = Z::build({good, hardLink("copia.txt", "bueno.txt")});
            const qsizetype end = recordsOf(zip, "PK\5\6").last();
            put16At(zip, end + 8, 0xFFFF);
            put16At(zip, end + 10, 0xFFFF);
            return zip;
        }());
    // Two entries are there and the record says one, so a reader that stops at the count never
    // sees b.txt.
    raw("end record counting fewer entries than the directory holds", twoHalves([](QByteArray &z) {
            const qsizetype end = recordsOf(z, "PK\5\6").last();
            put16At(z, end + 8, 1);
            put16At(z, end + 10, 1);
        }));
    raw("bytes after the end record", Z::build({good}) + "PK\3\4 de otro archivo");
    // A local header's name starts at offset 30, so the first letter of "b.txt" becomes "c" there
    // while the directory still says b.txt.
    raw("local header with another name", twoHalves([](QByteArray &z) {
            z[recordsOf(z, "PK\3\4")[1] + 30] = 'c';
        }));
    raw("local header with another method", twoHalves([](QByteArray &z) {
            put16At(z, recordsOf(z, "PK\3\4")[1] + 8, 8);
        }));
    // Flipping the lowest bit gives a different checksum whatever the old one was.
    raw("local header with another checksum", twoHalves([](QByteArray &z) {
            const qsizetype local = recordsOf(z, "PK\3\4")[1];
            put32At(z, local + 14, get32At(z, local + 14) ^ 1);
        }));
    // Offset 22 is the unpacked size: the header now claims 3 bytes where "segundo" has 7.
    raw("local header with other sizes", twoHalves([](QByteArray &z) {
            put32At(z, recordsOf(z, "PK\3\4")[1] + 22, 3);
        }));
    // 0x0800 is the flag for UTF-8 names. The name is plain ASCII and reads the same either way,
    // but the two records no longer agree.
    raw("local header with other flags", twoHalves([](QByteArray &z) {
            put16At(z, recordsOf(z, "PK\3\4")[1] + 6, 0x0800);
        }));
    raw("link data in the local header only", twoHalves(
                                                  [](QByteArray &z) {
                                                      // the directory's copy of the field renamed
                                                      const qsizetype entry =
                                                          recordsOf(z, "PK\1\2")[1];
                                                      // A directory entry has 46 fixed bytes and then the
                                                      // name; "copia.txt" has nine, so the extra field's
                                                      // tag starts at 46 + 9. A second entry with a name
                                                      // of another length would need another offset.
                                                      put16At(z, entry + 46 + 9, 0x7777);
                                                  },
                                                  hardLink("copia.txt", "bueno.txt")));
    // The 33 inserted bytes move everything behind them, so the second entry's offset (42 in its
    // directory entry) and the directory's own offset (16 in the end record) are raised by the
    // same 33. All offsets are right again and the gap is the only thing wrong. The records are
    // searched for after the insertion because their positions have moved.
    raw("bytes no entry explains between two entries", [&] {
        QByteArray zip = Z::build({good, Z::file("b.txt", "segundo")});
        const qsizetype second = recordsOf(zip, "PK\3\4")[1];
        const QByteArray hidden = "bytes que ninguna entrada explica";
        zip.insert(second, hidden);
        const qsizetype entry = recordsOf(zip, "PK\1\2")[1];
        put32At(zip, entry + 42, get32At(zip, entry + 42) + quint32(hidden.size()));
        const qsizetype end = recordsOf(zip, "PK\5\6").last();
        put32At(zip, end + 16, get32At(zip, end + 16) + quint32(hidden.size()));
        return zip;
    }());
    // The comment's length, at offset 20 of the end record, is set to cover the whole second
    // archive, so the first one is well formed. A reader that searches from the back meets the
    // inner end record first and would unpack "malos" in place of "bueno". The trailing "fin"
    // leaves that inner record three bytes short of the file's end.
    raw("a second archive in the end record's comment, same names and sizes, other bytes", [&] {
        QByteArray zip = Z::build({good});
        const QByteArray other = Z::build({Z::file("bueno.txt", "malos")}) + "fin";
        put16At(zip, recordsOf(zip, "PK\5\6").last() + 20, quint16(other.size()));
        return zip + other;
    }());
    raw("an end record counting one entry where its Zip64 record counts two",
        twoHalves([](QByteArray &z) {
            // The Zip64 end record takes 56 bytes and its locator 20, 76 together, inserted where
            // the end record stood. The record's own size field leaves out its first 12 bytes,
            // hence 44. The 64-bit values are written as their low halves over zeros. The
            // directory lies in front of the insertion, so its size and offset still hold, and the
            // locator points at the old value of end.
            const qsizetype end = recordsOf(z, "PK\5\6").last();
            const quint32 size = get32At(z, end + 12), offset = get32At(z, end + 16);
            QByteArray wide(56 + 20, '\0');
            put32At(wide, 0, 0x06064b50);
            put32At(wide, 4, 44);
            put16At(wide, 12, 45);
            put16At(wide, 14, 45);
            put32At(wide, 24, 2);
            put32At(wide, 32, 2);
            put32At(wide, 40, size);
            put32At(wide, 48, offset);
            put32At(wide, 56, 0x07064b50);
            put32At(wide, 56 + 8, quint32(end));
            put32At(wide, 56 + 16, 1);
            z.insert(end, wide);
            // The ordinary end record now starts 76 bytes later. Its count becomes 1, not 0xFFFF,
            // so a reader that goes to Zip64 only when told to sees one entry and another sees
            // two.
            put16At(z, end + wide.size() + 8, 1);
            put16At(z, end + wide.size() + 10, 1);
        }));
    // Plain bytes in front are accepted, as the stub row in placesEntries_data shows. Here they
    // form an archive with a hard link: a reader that starts at the front finds it, while the end
    // record leads only to the second archive.
    raw("a second archive in front of the one the end record names",
        Z::build({hardLink("copia.txt", "bueno.txt")}) + Z::build({good}));

    const Entries plain{good, Z::file("data/map1.dat", QByteArray(4000, 'm'))};
    // Neither entry holds "@OUTER@", so the test builds an archive of exactly this size and the
    // cuts fall where they are meant to. Taking ten bytes off the end cuts into the 22-byte end
    // record.
    const int size = int(Z::build(plain).size());
    QTest::newRow("truncated in the data") << plain << size / 2 << QByteArray();
    QTest::newRow("truncated in the central directory") << plain << size - 10 << QByteArray();
    QTest::newRow("not a ZIP") << Entries() << -1 << QByteArray("esto no es un zip\n");
    QTest::newRow("empty file") << Entries() << -1 << QByteArray("");
}

void TestSafeExtractor::refusesHostileArchives()
{
    QFETCH(Entries, entries);
    QFETCH(int, cutTo);
    QFETCH(QByteArray, raw);

    // The game folder is only one part of the outer one, so the snapshots also cover the places an
    // escaping entry would reach.
    TempFolder outer;
    QVERIFY(gameFolderWithALink(outer));
    if (isOwnLinkRowOnWindows())
        QSKIP("the game folder has no POSIX link of its own on Windows");
    // A name can hold the marker and so can the data, which for a symlink is its target. Both are
    // replaced before the archive is built, so its lengths and checksums fit the real path.
    for (ZipFixture::Entry &entry : entries)
        entry.name.replace("@OUTER@", QFile::encodeName(outer.path()));
    for (ZipFixture::Entry &entry : entries)
        entry.data.replace("@OUTER@", QFile::encodeName(outer.path()));
    // Only a null raw falls back to the entries. An archive that is empty but not null is used as
    // it stands.
    QByteArray archive = raw.isNull() ? ZipFixture::build(entries) : raw;
    if (cutTo >= 0)
        archive.truncate(cutTo);
    outer.write(QStringLiteral("ACTUALIZACION1.zip"), archive);
    const QString archivePath = outer.filePath(QStringLiteral("ACTUALIZACION1.zip"));
    // Taken after the archive is written, so the comparison also shows that the archive itself was
    // left alone.
    const Files before = snapshot(outer);

    // The pre-scan sees only the archive and must refuse it without knowing the folder. The
    // extraction must then refuse it by itself, since this caller does not pass on the earlier
    // result.
    QVERIFY(!SafeExtractor::preScan(archivePath).ok());
    const Outcome outcome =
        SafeExtractor::extract(archivePath, outer.filePath(QStringLiteral("app")));
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.kind, ErrorKind::Archive);
    QVERIFY(!outcome.message.isEmpty());
    QCOMPARE(snapshot(outer), before);
}

void TestSafeExtractor::refusesEntryEncryptedByZipTool()
{
    TempFolder work;
    TempFolder outer;
    outer.write(QStringLiteral("app/LEEME.txt"), "viejo");
    const QString archivePath = outer.filePath(QStringLiteral("ACTUALIZACION1.zip"));
    // The zip program does the encrypting, so the row depends on the machine; without the tool the
    // test is skipped, not failed.
    if (!ZipFixture::writeWithZipPassword(archivePath, work.path(), QStringLiteral("cifrado.txt"),
                                          "secreto"))
        QSKIP("the zip tool is not installed");
    const QStringList before = outer.listing();

    const Outcome outcome =
        SafeExtractor::extract(archivePath, outer.filePath(QStringLiteral("app")));
    QCOMPARE(outcome.kind, ErrorKind::Archive);
    QCOMPARE(outer.listing(), before);
}

void TestSafeExtractor::refusesWhenTheFolderBlocksAnEntry_data()
{
    QTest::addColumn<Entries>("entries");
    using Z = ZipFixture;
    // This entry could be placed without trouble. It comes first so that a blocked second entry
    // shows whether anything was written before the whole archive had been checked against the
    // folder.
    const Z::Entry first = Z::file("primero.txt", "1");
    QTest::newRow("a file where the archive needs a folder")
        << Entries{first, Z::file("LEEME.txt/y.txt", "y")};
    // "DATA" meets the folder data, so the clash has to be found without regard to case.
    QTest::newRow("a file over a folder")
        << Entries{first, Z::file("DATA", "archivo sobre carpeta")};
    QTest::newRow("a file through the folder's own link")
        << Entries{first, Z::file("Saves/f", "x")};
}

void TestSafeExtractor::refusesWhenTheFolderBlocksAnEntry()
{
    QFETCH(Entries, entries);
    TempFolder outer;
    QVERIFY(gameFolderWithALink(outer));
    if (isOwnLinkRowOnWindows())
        QSKIP("the game folder has no POSIX link of its own on Windows");
    outer.write(QStringLiteral("ACTUALIZACION1.zip"), ZipFixture::build(entries));
    const Files before = snapshot(outer);

    const Outcome outcome =
        SafeExtractor::extract(outer.filePath(QStringLiteral("ACTUALIZACION1.zip")),
                               outer.filePath(QStringLiteral("app")));
    // The kind is Disk and not Archive because the archive is sound: these same entries could be
    // installed into a folder laid out differently.
    QCOMPARE(outcome.kind, ErrorKind::Disk);
    QCOMPARE(snapshot(outer), before);
}

void TestSafeExtractor::refusesTheUpdatersOwnPlaces_data()
{
    QTest::addColumn<ZipFixture::Entry>("entry");
    using Z = ZipFixture;
    QTest::newRow("the counter") << Z::file("INIT/Actualizaciones.dat", "7");
    QTest::newRow("the counter in another case") << Z::file("init\\ACTUALIZACIONES.DAT", "7");
    // U+017F, the long s, folds to "s": the same name wherever case is ignored.
    QTest::newRow("the counter with a long s")
        << flagged(Z::file("INIT/Actualizacione\xC5\xBF.dat", "7"));
    QTest::newRow("the counter as Windows reads a trailing dot")
        << Z::file("INIT./Actualizaciones.dat.", "7");
    QTest::newRow("a folder at the counter's place") << Z::folder("INIT/Actualizaciones.dat/");
    QTest::newRow("a file through the counter's place")
        << Z::file("INIT/Actualizaciones.dat/x", "x");
    QTest::newRow("the counter's temporary") << Z::file("INIT/.actualizaciones.dat.tmp", "7");
    // As a file, INIT would take the place of the folder the counter lives in, and the counter
    // could no longer be written.
    QTest::newRow("INIT as a file") << Z::file("Init", "x");
    // These names are taken at the top of the game folder. placesEntries accepts
    // viejas/ACTUALIZACION1.zip, so the same name in a sub-folder is free.
    QTest::newRow("an archive") << Z::file("ACTUALIZACION3.zip", "z");
    QTest::newRow("a download") << Z::file("actualizacion0.ZIP.part", "z");
    QTest::newRow("a download's validator") << Z::file("ACTUALIZACION12.zip.part.validator", "v");
    QTest::newRow("a signature") << Z::file("ACTUALIZACION1.zip.minisig", "s");
    QTest::newRow("the log") << Z::file("Soraveller.log", "l");
    QTest::newRow("the rolled log") << Z::file("soraveller.log.1", "l");
    QTest::newRow("the log through a Windows stream name") << Z::file("soraveller.log:x", "l");
    // The form is a dot, the file's name and ".svpart". Unlike the archive names, it is refused at
    // every depth tried here and for folders as well.
    QTest::newRow("an extraction temporary beside its file") << Z::file(".bueno.txt.svpart", "t");
    QTest::newRow("an extraction temporary deeper down") << Z::file("data/.map1.dat.SVPART", "t");
    QTest::newRow("a folder named like an extraction temporary") << Z::folder("data/.x.svpart/");
}

// Each would count what is not installed, or make every later install fail; the operator's
// tool runs the same pre-scan, so it refuses to publish them.
void TestSafeExtractor::refusesTheUpdatersOwnPlaces()
{
    QFETCH(ZipFixture::Entry, entry);
    TempFolder outer;
    QVERIFY(gameFolderWithALink(outer));
    // With a counter already in place, an overwrite would change the snapshot and not merely add a
    // file.
    outer.write(QStringLiteral("app/INIT/Actualizaciones.dat"), "1");
    outer.write(QStringLiteral("ACTUALIZACION1.zip"),
                ZipFixture::build({ZipFixture::file("bueno.txt", "bueno"), entry,
                                   ZipFixture::file("despues.txt", "d")}));
    const QString archivePath = outer.filePath(QStringLiteral("ACTUALIZACION1.zip"));
    const Files before = snapshot(outer);

    const Outcome checked = SafeExtractor::preScan(archivePath, nullptr, SafeExtractor::Depth::Full);
    QCOMPARE(checked.kind, ErrorKind::Archive);
    // The reason names the entry, its backslashes read as "/" as the library hands it on.
    QString shown = QString::fromUtf8(entry.name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A folder entry ends in "/", which the message need not show: "INIT/Actualizaciones.dat/" is
    // looked for as "INIT/Actualizaciones.dat".
    if (shown.endsWith(QLatin1Char('/')))
        shown.chop(1);
    // The message must use the archive's own spelling, such as init/ACTUALIZACIONES.DAT, and not
    // the folded form used for comparing, so that whoever packed it can find the entry.
    QVERIFY2(checked.message.contains(shown), qPrintable(checked.message));
    const Outcome outcome =
        SafeExtractor::extract(archivePath, outer.filePath(QStringLiteral("app")));
    QCOMPARE(outcome.kind, ErrorKind::Archive);
    QCOMPARE(snapshot(outer), before);
}

void TestSafeExtractor::failureBeforePlacingLeavesTheFolderAsItWas_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<ErrorKind>("kind");
    QTest::newRow("damaged last entry") << Fault::DamagedLastEntry << ErrorKind::Archive;
    QTest::newRow("a file that cannot be replaced") << Fault::FileNotReplaceable << ErrorKind::Disk;
    QTest::newRow("a write refused part way") << Fault::WriteFails << ErrorKind::Disk;
    QTest::newRow("room for the files, not for the floor")
        << Fault::BelowTheFloor << ErrorKind::Disk;
}

// Whatever stops an install before it places its files, every file of the folder stays exactly
// as it was: no new file, no new folder, no temporary, no replaced file.
void TestSafeExtractor::failureBeforePlacingLeavesTheFolderAsItWas()
{
#ifdef Q_OS_WIN
    QSKIP("made with POSIX calls (immutable flag, file size limit); on Windows a held file is the player test's row");
#else
    QFETCH(Fault, fault);
    QFETCH(ErrorKind, kind);
    TempFolder store;
    TempFolder app;
    app.write(QStringLiteral("data/map1.dat"), "viejo");
    app.write(QStringLiteral("grande.dat"), "viejo");
    app.write(QStringLiteral("leeme.txt"), "viejo");
    // The entry that fails is the last one, behind a new folder, a replacement and a large file.
    // By the time the damage or the locked file matters, the earlier entries have had every chance
    // to leave a trace.
    ZipFixture::Entry last = ZipFixture::file("leeme.txt", "nuevo");
    last.badCrc = fault == Fault::DamagedLastEntry;
    const QString archive = archiveIn(
        store, ZipFixture::build({ZipFixture::file("nueva/carpeta/n.txt", "n"),
                                  ZipFixture::file("DATA/map1.dat", "nuevo"),
                                  ZipFixture::file("grande.dat", pseudoRandom(3 * 1024 * 1024)),
                                  last}));
    const Files before = snapshot(app);

    const QByteArray pinned = QFile::encodeName(app.filePath(QStringLiteral("leeme.txt")));
    struct rlimit limit;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
    // A copy of the limit as it was found, whatever its value, to be put back after the
    // extraction.
    const struct rlimit unlimited = limit;
    if (fault == Fault::FileNotReplaceable) {
        const int fd = ::open(pinned.constData(), O_RDONLY);
        int flags = 0;
        // The flags are read first so that the others survive the write. In the last condition the
        // comma sets the new bit and then makes the call, and each step runs only if the one
        // before it worked.
        const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0)
            ::close(fd);
        if (!set)
            QSKIP("the file system or the user cannot mark a file immutable");
    } else if (fault == Fault::WriteFails) {
        // Going over the file size limit raises SIGXFSZ, which ends the process by default. Once
        // it is ignored, the write returns an error that the extractor can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 1 MiB lets the small files through and stops grande.dat, which has 3 MiB, part way. Only
        // the soft limit is lowered, so it can be raised again without privileges.
        limit.rlim_cur = 1024 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }
    // The new files take over 3 MiB; the disk keeps 1 MiB more than the floor.
    const qint64 floor = fault == Fault::BelowTheFloor
                             ? Platform::freeSpace(app.path()) - 1024 * 1024
                             : TransferLimits::kReservedSpace;
    // The outcome is stored and not checked yet: a failing QVERIFY or QCOMPARE returns from the
    // function at once, which would leave the lowered limit and the immutable flag in force.
    const Outcome outcome = SafeExtractor::extract(archive, app.path(), nullptr, floor);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    // An immutable file cannot be deleted, so the flag must go before the temporary folder is
    // cleared away.
    if (fault == Fault::FileNotReplaceable) {
        const int fd = ::open(pinned.constData(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }

    QCOMPARE(outcome.kind, kind);
    QCOMPARE(snapshot(app), before);
#endif
}

void TestSafeExtractor::damageFoundLateKeepsTheOldFile_data()
{
    QTest::addColumn<QByteArray>("content");
    // Short enough for a single read, so the damage can show before anything has been written; the
    // next row covers the other case.
    QTest::newRow("small entry") << QByteArray("contenido nuevo");
    // Larger than one read: its checksum fails only after its last block has been written.
    QTest::newRow("entry larger than one read") << pseudoRandom(3 * 1024 * 1024);
}

void TestSafeExtractor::damageFoundLateKeepsTheOldFile()
{
    QFETCH(QByteArray, content);
    TempFolder store;
    TempFolder app;
    app.write(QStringLiteral("grande.dat"), "viejo");
    ZipFixture::Entry damaged = ZipFixture::file("grande.dat", content);
    // The data is intact and just the recorded checksum is wrong, so nothing but reading the entry
    // to its end can reveal the damage.
    damaged.badCrc = true;
    const QString archive =
        archiveIn(store, ZipFixture::build({ZipFixture::file("primero.txt", "1"), damaged}));

    // A publisher's full check finds it before signing.
    const Outcome checked = SafeExtractor::preScan(archive, nullptr, SafeExtractor::Depth::Full);
    // The full depth is asked for because this check has to read the data and not only the
    // records.
    QCOMPARE(checked.kind, ErrorKind::Archive);

    const Outcome outcome = SafeExtractor::extract(archive, app.path());
    QCOMPARE(outcome.kind, ErrorKind::Archive);
    // The damaged entry replaces an existing file, so new bytes written straight into grande.dat
    // would already have destroyed the old ones when the checksum failed.
    QCOMPARE(app.read(QStringLiteral("grande.dat")), QByteArray("viejo"));
    // Nothing of the archive is in place, not even what came before the damage; no temporary
    // is left behind.
    QCOMPARE(app.listing(), names({"grande.dat"}));
}

void TestSafeExtractor::extractsIntoAFolderReachedThroughALink()
{
#ifdef Q_OS_WIN
    QSKIP("needs a POSIX link");
#else
    // The library refuses to write through any link on the path it is given, the folder's own
    // path included, unless that path is resolved first.
    TempFolder outer;
    QVERIFY(QDir(outer.path()).mkdir(QStringLiteral("real")));
    QVERIFY(
        QFile::link(outer.filePath(QStringLiteral("real")), outer.filePath(QStringLiteral("via"))));
    outer.write(QStringLiteral("a.zip"), ZipFixture::build({ZipFixture::file("data/x.txt", "x")}));

    const Outcome outcome = SafeExtractor::extract(outer.filePath(QStringLiteral("a.zip")),
                                                   outer.filePath(QStringLiteral("via")));
    QVERIFY2(outcome.ok(), qPrintable(outcome.message));
    // Read through real and not through via, which shows that the link was followed and not
    // replaced by a new folder of its name.
    QCOMPARE(outer.read(QStringLiteral("real/data/x.txt")), QByteArray("x"));
#endif
}

void TestSafeExtractor::modes_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("stored");   // the Unix mode in the archive; -1: made on Windows
    QTest::addColumn<int>("existing"); // the mode of what the entry replaces; -1: nothing
    QTest::addColumn<int>("expected");
    QTest::newRow("Windows-made new file") << false << -1 << -1 << 0644;
    QTest::newRow("Windows-made file replaces an executable: it stays one")
        << false << -1 << 0755 << 0755;
    // 0750 differs from the 0644 given to a file without a stored mode, so the result can only
    // come from the archive.
    QTest::newRow("Unix mode of a new file") << false << 0750 << -1 << 0750;
    // 07777 without the three special bits (07000) and the write bit for others (0002) leaves
    // 0775. The group's write bit stays, though a common umask of 022 would clear it, so the mode
    // cannot be left to file creation alone.
    QTest::newRow("set-id, sticky and world-write bits dropped") << false << 07777 << -1 << 0775;
    QTest::newRow("a replaced file keeps its bits over the stored ones")
        << false << 0644 << 0700 << 0700;
    QTest::newRow("Windows-made new folder") << true << -1 << -1 << 0755;
    // 0500 lacks the owner's write bit, and without it nothing could be created in the folder. It
    // comes out as 0700, still closed to everyone else.
    QTest::newRow("Unix folder its owner could not enter") << true << 0500 << -1 << 0700;
}

void TestSafeExtractor::modes()
{
#ifdef Q_OS_WIN
    QSKIP("Windows keeps no Unix modes");
#else
    QFETCH(bool, folder);
    QFETCH(int, stored);
    QFETCH(int, existing);
    QFETCH(int, expected);
    const QByteArray name = folder ? "datos" : "Torvessa.exe";
    ZipFixture::Entry entry =
        folder ? ZipFixture::folder(name + '/') : ZipFixture::file(name, "nuevo cliente");
    entry.unixMode = stored;
    TempFolder store;
    TempFolder app;
    // Only rows that replace a file set this. The folder rows leave it at -1, since a file of that
    // name would block the folder.
    if (existing >= 0) {
        app.write(QString::fromLatin1(name), "viejo cliente");
        // The mode is set with chmod because the one a new file gets depends on the umask.
        QVERIFY(::chmod(QFile::encodeName(app.filePath(QString::fromLatin1(name))).constData(),
                        mode_t(existing)) == 0);
    }
    const Outcome outcome =
        SafeExtractor::extract(archiveIn(store, ZipFixture::build({entry})), app.path());
    QVERIFY2(outcome.ok(), qPrintable(outcome.message));
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(app.filePath(QString::fromLatin1(name))).constData(), &info) == 0);
    // st_mode also holds the file's type, so it is masked down to the permission and special bits.
    // The special bits stay in the comparison, or a kept set-id bit would go unnoticed.
    QCOMPARE(int(info.st_mode & 07777), expected);
#endif
}

void TestSafeExtractor::callsShareNothing()
{
    TempFolder store;
    TempFolder app;
    const QString first = store.filePath(QStringLiteral("uno.zip"));
    const QString second = store.filePath(QStringLiteral("dos.zip"));
    const QString hostile = store.filePath(QStringLiteral("tres.zip"));
    // The archives spell the folder "Data" and "data" on purpose: the first call creates it, and
    // the second has to find it again under yet another case.
    QVERIFY(ZipFixture::write(first, {ZipFixture::file("Data/a.txt", "A")}));
    QVERIFY(ZipFixture::write(second, {ZipFixture::file("data/b.txt", "B")}));
    QVERIFY(ZipFixture::write(
        hostile, {ZipFixture::file("data/c.txt", "C"), ZipFixture::file("../fuera.txt", "x")}));

    QVERIFY(SafeExtractor::extract(first, app.path()).ok());
    // Between the calls the folder changes its name's case; the second call must see it afresh.
    // Through a third name: Windows (and Wine) take a rename that changes only the case as a
    // rename to itself.
    QVERIFY(QDir(app.path()).rename(QStringLiteral("Data"), QStringLiteral("moving")));
    QVERIFY(QDir(app.path()).rename(QStringLiteral("moving"), QStringLiteral("DATA")));
    QVERIFY(SafeExtractor::extract(second, app.path()).ok());
    // b.txt must land in DATA, the name the folder has now. A spelling remembered from the first
    // call would bring back a second folder, Data, beside it.
    QCOMPARE(app.listing(), names({"DATA", "DATA/a.txt", "DATA/b.txt"}));

    // The first entry of this archive is harmless and only the second climbs out, so a c.txt in
    // the listing would mean that files were placed before the archive had been checked to its
    // end.
    QVERIFY(!SafeExtractor::extract(hostile, app.path()).ok());
    QCOMPARE(app.listing(), names({"DATA", "DATA/a.txt", "DATA/b.txt"}));
    // The first archive goes in once more, right after a refusal, to show that a failed call
    // leaves nothing behind that spoils the next one.
    QVERIFY(SafeExtractor::extract(first, app.path()).ok());
    QCOMPARE(app.read(QStringLiteral("DATA/a.txt")), QByteArray("A"));
}

// This main creates a QCoreApplication, so the tests run without a display. The .moc file has to
// be included because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSafeExtractor)
#include "test_safeextractor.moc"
