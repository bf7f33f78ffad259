#include "formats/ArchiveIndex.h"
#include "install/KeptSpans.h"
#include "source/ServerLayout.h"
#include "support/HeadlessRig.h"
#include "support/IndexedHistory.h"
#include "support/PseudoRandom.h"
#include "support/ZipFixture.h"
#include "util/Platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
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
    RangesIgnoredPartWay,  // ranges served for updates 1 and 2, the whole archive for update 3
    ArchiveReplaced,       // update 3's archive rebuilt and signed again, its old index left
};

// The copy of a changed pack the player holds, one update behind, or how the server misbehaves.
enum class Seed {
    Intact,        // as update 1 installed it
    Damaged,       // 96 KiB of it overwritten where the update changes nothing
    Missing,       // gone from the folder
    Edited,        // the player appended to it
    RangesIgnored, // intact, but the server answers every range with the whole archive
    WrongChunk,    // intact, but the server's archive holds other bytes in a changed region
    WrongChunkOnce, // as WrongChunk for the first range asked, then put right
};

// A pack and its next version: four regions rewritten and a stretch inserted in the middle.
struct ChangedPack
{
    static constexpr int kSize = 3 * 1024 * 1024;
    static constexpr int kRegion = 16 * 1024;
    static constexpr int kInserted = 8 * 1024;
    static constexpr int kRegions = 4;

    QByteArray before = pseudoRandom(kSize, 7);
    QByteArray after = changed(before);

    static QByteArray changed(QByteArray pack)
    {
        for (int r = 0; r < kRegions; ++r)
            pack.replace((r * 2 + 1) * (kSize / 9), kRegion, pseudoRandom(kRegion, char(20 + r)));
        pack.insert(kSize / 2, pseudoRandom(kInserted, 30));
        return pack;
    }
};

// A file an update removes, as the player's folder holds it, or the removal itself.
enum class Removed {
    Untouched,     // as update 1 wrote it: it goes, and the folder it leaves empty
    Edited,        // changed by the player: it stays
    WholeArchives, // the same, the update installed whole (the server serves no ranges)
    OwnFile,       // the removal names the updater's counter: refused, nothing placed
    OutsideFolder, // the removal climbs out of the game folder: refused, nothing placed
    ThroughLink,   // its folder is a link to one outside: refused, nothing placed
};

// What stands at one of the catch-up's own places before the run.
enum class Planted {
    CounterFolderLinkBehind,  // INIT a link to a folder outside, the player behind
    CounterFolderLinkCurrent, // the same with nothing to install, where kept spans are cleared
    SpansFolderLink,          // INIT/Partes a link to a folder outside
    SpanNameLink,             // a link to a file outside at a span's name
    SpanNameFolder,           // a folder at a span's name
    SpansFolderFile,          // a file at INIT/Partes
};

// Every file and folder below root as it stands (names as the disk spells them), each file with
// its bytes and permission bits: what two ways of installing the same history must agree on.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative.startsWith(QStringLiteral("INIT")) || relative.startsWith(QStringLiteral("soraveller")))
            continue;
        QFile file(path);
        const std::optional<int> mode = Platform::fileMode(path);
        tree.insert(relative, QFileInfo(path).isDir()
                                  ? QByteArray("folder")
                                  : QByteArray::number(mode.value_or(-1), 8) + ' ' +
                                        (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?")));
    }
    return tree;
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Seed)
Q_DECLARE_METATYPE(Removed)
Q_DECLARE_METATYPE(Planted)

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
        QTest::newRow("server ignores ranges part way") << Fault::RangesIgnoredPartWay;
        QTest::newRow("archive replaced, its old index left") << Fault::ArchiveReplaced;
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
        const QByteArray path3 = UpdateRig::serverPath(UpdateRig::archiveName(3));
        if (fault == Fault::RangesIgnoredPartWay) {
            LoopbackHttpServer::Response whole;
            whole.body = m_history.archive(3);
            whole.closedRanges = false;
            rig.server.serve(path3, whole);
        } else if (fault == Fault::ArchiveReplaced) {
            // The same files, stored where they were deflated: genuine and signed, but no span
            // of it lies where the index says.
            QList<ZipFixture::Entry> entries;
            for (const auto &[name, data] : IndexedHistory::filesOf(3))
                entries.append(ZipFixture::file(name, data));
            const QByteArray rebuilt = ZipFixture::build(entries);
            rig.server.serve(path3, rebuilt);
            rig.server.serve(UpdateRig::serverPath(ServerLayout::signatureName(UpdateRig::archiveName(3))),
                             rig.publisher.sign(rebuilt, SigningFixture::trustedCommentFor(
                                                             UpdateRig::archiveName(3).toLatin1())));
        }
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
        // The player's lines are those of whole archives, each update installed once; an update
        // whose spans had begun before the fallback is announced again as it comes whole.
        const QStringList lines = updateLines(rig.view.logText());
        for (int n = 1; n <= kUpdates; ++n)
            QCOMPARE(lines.count(QStringLiteral("- Actualizacion numero %1 ha sido instalada").arg(n)), 1);
        if (fault != Fault::RangesIgnoredPartWay && fault != Fault::ArchiveReplaced)
            QCOMPARE(lines.size(), 3 * kUpdates);
    }

    // A span altered on the server is never staged: the catch-up gives way to whole archives,
    // and the altered archive is refused by its own signature, after the updates before it.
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

        QCOMPARE(rig.counter(), QByteArray("3"));
        const QHash<QString, QByteArray> files = IndexedHistory::finalFiles(3);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(rig.folder.read(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY(!rig.folder.exists(QStringLiteral("maps/map3.dat")));
        QVERIFY(!rig.folder.exists(QStringLiteral("INIT/Partes")));
        const QStringList lines = updateLines(rig.view.logText());
        QCOMPARE(lines.last(), QStringLiteral("! Error al instalar la actualizacion numero 4"));
        QVERIFY(!rig.view.logText().contains(QStringLiteral("numero 4 ha sido instalada")));
        QVERIFY(!rig.log.matching({QStringLiteral("no es la firmada")}).isEmpty());
        QVERIFY(!rig.log.matching({QStringLiteral("whole archives instead")}).isEmpty());
    }

    // One update behind, a large file changed in a few places: the copy in the folder lends
    // every chunk it still shares, and only the others are fetched. A copy that lends less costs
    // more, never a wrong file; a server that cannot serve the chunks is met by the archive.
    void changedFileCostsItsChangedChunks_data()
    {
        QTest::addColumn<Seed>("seed");
        QTest::addColumn<bool>("deflated");
        QTest::newRow("copy intact") << Seed::Intact << false;
        QTest::newRow("copy intact, the pack deflated") << Seed::Intact << true;
        QTest::newRow("copy damaged") << Seed::Damaged << false;
        QTest::newRow("copy missing") << Seed::Missing << false;
        QTest::newRow("copy edited by the player") << Seed::Edited << false;
        QTest::newRow("ranges ignored") << Seed::RangesIgnored << false;
        QTest::newRow("a chunk served wrong") << Seed::WrongChunk << false;
        QTest::newRow("a chunk served wrong once") << Seed::WrongChunkOnce << false;
    }
    void changedFileCostsItsChangedChunks()
    {
        QFETCH(Seed, seed);
        QFETCH(bool, deflated);
        const ChangedPack pack;
        HeadlessRig rig;
        IndexedHistory history;
        history.chunks = true;
        const auto archive = [&](const QByteArray &packBytes, const QByteArray &note) {
            const QList<QPair<QByteArray, QByteArray>> files = {{"data/world.pak", packBytes},
                                                                {"notes.txt", note}};
            if (!deflated)
                return ZipFixture::build({ZipFixture::file(files[0].first, files[0].second),
                                          ZipFixture::file(files[1].first, files[1].second)});
            const QString path = history.work.filePath(QStringLiteral("made.zip"));
            QFile file(path);
            return ZipFixture::writeDeflated(path, files) && file.open(QIODevice::ReadOnly)
                       ? file.readAll()
                       : QByteArray();
        };
        history.publish(rig, {archive(pack.before, "uno"), archive(pack.after, "dos")});
        rig.writeCounter("1");
        rig.folder.write(QStringLiteral("notes.txt"), "uno");
        QByteArray local = pack.before;
        if (seed == Seed::Damaged)
            local.replace(ChangedPack::kSize * 7 / 8, 96 * 1024, QByteArray(96 * 1024, 'x'));
        if (seed == Seed::Edited)
            local += "mi propio cambio";
        if (seed != Seed::Missing)
            rig.folder.write(QStringLiteral("data/world.pak"), local);
        const QByteArray path1 = UpdateRig::serverPath(UpdateRig::archiveName(1));
        if (seed == Seed::RangesIgnored) {
            LoopbackHttpServer::Response whole;
            whole.body = history.archive(1);
            whole.closedRanges = false;
            rig.server.serve(path1, whole);
        }
        if (seed == Seed::WrongChunk || seed == Seed::WrongChunkOnce) {
            QByteArray altered = history.archive(1);
            const qsizetype at = altered.indexOf(pack.after.mid(3 * (ChangedPack::kSize / 9), 64));
            QVERIFY(at > 0);
            altered[at + 100] = char(altered[at + 100] ^ 0x20);
            LoopbackHttpServer::Response spoiled;
            spoiled.body = altered;
            if (seed == Seed::WrongChunkOnce) {
                spoiled.spoiledOnceAt = at + 100;
                spoiled.mendedBody = history.archive(1);
            }
            rig.server.serve(path1, spoiled);
        }
        rig.run.readCounter();
        rig.prompts.answers = {true, false};
        rig.run.CheckUpdates();

        const Asked asked = askedOf(rig.server);
        if (seed == Seed::WrongChunk) {
            // Never placed: the chunk is refused, and the whole archive its signature refuses.
            QCOMPARE(rig.counter(), QByteArray("1"));
            QCOMPARE(rig.folder.read(QStringLiteral("data/world.pak")), pack.before);
            QCOMPARE(rig.folder.read(QStringLiteral("notes.txt")), QByteArray("uno"));
            QVERIFY(!rig.log.matching({QStringLiteral("no es la firmada")}).isEmpty());
            QVERIFY(!rig.log.matching({QStringLiteral("asked once more")}).isEmpty());
            return;
        }
        QCOMPARE(rig.counter(), QByteArray("2"));
        QCOMPARE(rig.folder.read(QStringLiteral("data/world.pak")), pack.after);
        QCOMPARE(rig.folder.read(QStringLiteral("notes.txt")), QByteArray("dos"));
        QVERIFY(!rig.folder.exists(QStringLiteral("INIT/Partes")));
        // The changed bytes and, around each change, the chunks it falls in: a chunk found
        // anew in a changed region moves the next boundary by one chunk at most.
        const qint64 changes = ChangedPack::kRegions + 1;
        const qint64 budget = ChangedPack::kRegions * ChangedPack::kRegion +
                              ChangedPack::kInserted + changes * 2 * 128 * 1024;
        switch (seed) {
        case Seed::Intact:
        case Seed::Edited:
            QVERIFY(asked.whole.isEmpty());
            QVERIFY2(asked.rangedBytes <= budget, qPrintable(QString::number(asked.rangedBytes)));
            break;
        case Seed::Damaged:
            QVERIFY(asked.whole.isEmpty());
            QVERIFY2(asked.rangedBytes <= budget + 96 * 1024 + 2 * 256 * 1024,
                     qPrintable(QString::number(asked.rangedBytes)));
            QVERIFY(asked.rangedBytes > 96 * 1024);
            break;
        case Seed::Missing:
        case Seed::RangesIgnored:
            QCOMPARE(asked.whole.size(), 1);
            break;
        case Seed::WrongChunkOnce:
            // The spoiled chunk asked for once more, and only what its request had not kept.
            QVERIFY(asked.whole.isEmpty());
            QVERIFY(!rig.log.matching({QStringLiteral("asked once more")}).isEmpty());
            QVERIFY2(asked.rangedBytes <= 2 * budget, qPrintable(QString::number(asked.rangedBytes)));
            break;
        case Seed::WrongChunk:
            break;
        }
    }

    // An update's index lists the files it takes away with the contents updates wrote there:
    // the player's copy goes when it holds one of them, stays when the player changed it, and a
    // removal that would reach outside the game's files stops the update before anything lands.
    void updatesRemoveFiles_data()
    {
        QTest::addColumn<Removed>("removed");
        QTest::newRow("untouched: removed with its folder") << Removed::Untouched;
        QTest::newRow("edited by the player: kept") << Removed::Edited;
        QTest::newRow("the update installed whole") << Removed::WholeArchives;
        QTest::newRow("the updater's counter: refused") << Removed::OwnFile;
        QTest::newRow("outside the folder: refused") << Removed::OutsideFolder;
        QTest::newRow("through a link: refused") << Removed::ThroughLink;
    }
    void updatesRemoveFiles()
    {
        QFETCH(Removed, removed);
        using Z = ZipFixture;
        const QByteArray old = "mapa viejo";
        HeadlessRig rig;
        IndexedHistory history;
        history.chunks = true;
        const QByteArray path = removed == Removed::OwnFile         ? "INIT/Actualizaciones.dat"
                                : removed == Removed::OutsideFolder ? "../fuera.dat"
                                                                    : "maps/old/viejo.map";
        history.removals.insert(1, {{path, {ArchiveIndex::entryHash(old)}}});
        history.publish(rig, {Z::build({Z::file("maps/old/viejo.map", old),
                                        Z::file("notes.txt", "uno")}),
                              Z::build({Z::file("notes.txt", "dos")})});
        if (removed == Removed::WholeArchives) {
            LoopbackHttpServer::Response whole;
            whole.body = history.archive(1);
            whole.closedRanges = false;
            rig.server.serve(UpdateRig::serverPath(UpdateRig::archiveName(1)), whole);
        }
        rig.writeCounter("1");
        rig.folder.write(QStringLiteral("notes.txt"), "uno");
        rig.folder.write(QStringLiteral("maps/old/viejo.map"),
                         removed == Removed::Edited ? QByteArray("mi mapa") : old);
        rig.folder.write(QStringLiteral("maps/mine.map"), "del jugador");
        TempFolder outside;
        if (removed == Removed::ThroughLink) {
#ifdef Q_OS_WIN
            QSKIP("QFile::link makes a shortcut on Windows, not a link");
#endif
            outside.write(QStringLiteral("viejo.map"), old);
            QVERIFY(QDir(rig.folder.filePath(QStringLiteral("maps/old"))).removeRecursively());
            QVERIFY(QFile::link(outside.path(), rig.folder.filePath(QStringLiteral("maps/old"))));
        }
        rig.run.readCounter();
        rig.prompts.answers = {true, false};
        rig.run.CheckUpdates();

        const bool refused = removed == Removed::OwnFile || removed == Removed::OutsideFolder ||
                             removed == Removed::ThroughLink;
        QCOMPARE(rig.counter(), refused ? QByteArray("1") : QByteArray("2"));
        QCOMPARE(rig.folder.read(QStringLiteral("notes.txt")),
                 refused ? QByteArray("uno") : QByteArray("dos"));
        QCOMPARE(rig.folder.read(QStringLiteral("maps/mine.map")), QByteArray("del jugador"));
        switch (removed) {
        case Removed::Untouched:
        case Removed::WholeArchives:
            QVERIFY(!rig.folder.exists(QStringLiteral("maps/old")));
            QVERIFY(rig.folder.exists(QStringLiteral("maps")));
            break;
        case Removed::Edited:
            QCOMPARE(rig.folder.read(QStringLiteral("maps/old/viejo.map")), QByteArray("mi mapa"));
            QVERIFY(!rig.log.matching({QStringLiteral("maps/old/viejo.map kept")}).isEmpty());
            break;
        case Removed::OwnFile:
        case Removed::OutsideFolder:
        case Removed::ThroughLink:
            QCOMPARE(rig.folder.read(QStringLiteral("maps/old/viejo.map")), old);
            QVERIFY(rig.view.logText().contains(
                QStringLiteral("! Error al instalar la actualizacion numero 2")));
            break;
        }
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

    // A folder copied from Windows spells the counter's folder its own way: the spans and the
    // journal live there too, so that no second INIT appears beside it and hides the count.
    void ownPlacesFollowTheCounterSpelling_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("Init") << QStringLiteral("Init");
        QTest::newRow("init") << QStringLiteral("init");
    }
    void ownPlacesFollowTheCounterSpelling()
    {
        QFETCH(QString, spelling);
        HeadlessRig rig;
        m_history.publish(rig);
        QVERIFY(QDir(rig.folder.filePath(QStringLiteral("INIT"))).removeRecursively());
        rig.folder.write(spelling + QStringLiteral("/actualizaciones.dat"), "0");
        const auto counterFolders = [&] {
            QStringList found;
            for (const QString &name : QDir(rig.folder.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (name.compare(QStringLiteral("init"), Qt::CaseInsensitive) == 0)
                    found << name;
            return found;
        };
        const QByteArray path3 = UpdateRig::serverPath(UpdateRig::archiveName(3));
        LoopbackHttpServer::Response cut;
        cut.body = m_history.archive(3);
        cut.dropAfter = 100 * 1024;
        rig.server.serve(path3, cut);
        rig.prompts.answers = {true, false};
        rig.run.readCounter();
        rig.run.CheckUpdates();
        QCOMPARE(counterFolders(), QStringList{spelling});
        QVERIFY(!QDir(rig.folder.filePath(spelling + QStringLiteral("/Partes"))).isEmpty());
        QCOMPARE(rig.folder.read(spelling + QStringLiteral("/actualizaciones.dat")), QByteArray("0"));

        cut.dropAfter = -1;
        rig.server.serve(path3, cut);
        rig.prompts.answers = {true, false};
        rig.run.readCounter();
        rig.run.CheckUpdates();
        QCOMPARE(counterFolders(), QStringList{spelling});
        QCOMPARE(rig.folder.read(spelling + QStringLiteral("/actualizaciones.dat")),
                 QByteArray::number(kUpdates));
        QVERIFY(!rig.folder.exists(spelling + QStringLiteral("/Partes")));
        const QHash<QString, QByteArray> files = IndexedHistory::finalFiles();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(rig.folder.read(it.key()) == it.value(), qPrintable(it.key()));
    }

    // Whatever someone plants at the catch-up's own places is removed (a link, never what it
    // points to) or stepped around; nothing outside the game folder is read, written or removed.
    void ownPlacesAreNeverFollowed_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::newRow("INIT a link, updates missing") << Planted::CounterFolderLinkBehind;
        QTest::newRow("INIT a link, nothing to install") << Planted::CounterFolderLinkCurrent;
        QTest::newRow("INIT/Partes a link") << Planted::SpansFolderLink;
        QTest::newRow("a link at a span's name") << Planted::SpanNameLink;
        QTest::newRow("a folder at a span's name") << Planted::SpanNameFolder;
        QTest::newRow("a file at INIT/Partes") << Planted::SpansFolderFile;
    }
    void ownPlacesAreNeverFollowed()
    {
        QFETCH(Planted, planted);
#ifdef Q_OS_WIN
        if (planted != Planted::SpanNameFolder && planted != Planted::SpansFolderFile)
            QSKIP("QFile::link makes a shortcut on Windows, not a link; reparse points are refused "
                  "by Platform's Windows side and the player test");
#endif
        HeadlessRig rig;
        m_history.publish(rig);
        if (planted == Planted::CounterFolderLinkCurrent)
            rig.serveCount("0");
        TempFolder outside;
        outside.write(QStringLiteral("Partes/0-0.parte"), "the player's");
        outside.write(QStringLiteral("Actualizaciones.dat"), "0");
        outside.write(QStringLiteral("victim"), "the player's");
        const QStringList outsideBefore = outside.listing();

        // A span the catch-up wants: update 1's map, which no later update writes.
        QString unread;
        const auto index = ArchiveIndex::parse(m_history.served.value(UpdateRig::serverPath(
            ServerLayout::indexName(UpdateRig::archiveName(1)))), &unread);
        QVERIFY2(index, qPrintable(unread));
        QString spanName;
        for (const ArchiveIndex::Entry &entry : index->entries())
            if (entry.storedName == "maps/map1.dat")
                spanName = KeptSpans::nameOf(1, entry.offset);
        QVERIFY(!spanName.isEmpty());
        const QString spans = rig.folder.filePath(QStringLiteral("INIT/Partes"));
        switch (planted) {
        case Planted::CounterFolderLinkBehind:
        case Planted::CounterFolderLinkCurrent:
            QVERIFY(QDir(rig.folder.filePath(QStringLiteral("INIT"))).removeRecursively());
            QVERIFY(QFile::link(outside.path(), rig.folder.filePath(QStringLiteral("INIT"))));
            break;
        case Planted::SpansFolderLink:
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("Partes")), spans));
            break;
        case Planted::SpanNameLink:
            QVERIFY(QDir().mkpath(spans));
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim")), spans + u'/' + spanName));
            break;
        case Planted::SpanNameFolder:
            rig.folder.write(QStringLiteral("INIT/Partes/") + spanName + QStringLiteral("/x"), "x");
            break;
        case Planted::SpansFolderFile:
            rig.folder.write(QStringLiteral("INIT/Partes"), "not a folder");
            break;
        }
        rig.prompts.answers = {true, false};
        rig.run.readCounter();
        rig.run.CheckUpdates();

        QCOMPARE(outside.listing(), outsideBefore);
        QCOMPARE(outside.read(QStringLiteral("Partes/0-0.parte")), QByteArray("the player's"));
        QCOMPARE(outside.read(QStringLiteral("victim")), QByteArray("the player's"));
        QCOMPARE(outside.read(QStringLiteral("Actualizaciones.dat")), QByteArray("0"));
        if (planted == Planted::CounterFolderLinkCurrent)
            return;
        expectFinalFolder(rig);
        QVERIFY(rig.log.matching({QStringLiteral("whole archives instead")}).isEmpty());
        QVERIFY(!QFileInfo(rig.folder.filePath(QStringLiteral("INIT"))).isSymLink());
    }

    // The same history installed by a catch-up and one update at a time leaves the same tree:
    // the same names as the disk spells them, the same bytes, the same permission bits.
    void catchUpLeavesWhatOneByOneLeaves()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps no permission bits");
#endif
        using Z = ZipFixture;
        const auto entry = [](const QByteArray &name, const QByteArray &data, int mode) {
            Z::Entry e = Z::file(name, data);
            e.unixMode = mode;
            return e;
        };
        // The client shipped from Unix, then from Windows (no bits); a tool whose later writer
        // asks for other bits; a name whose later writer spells it otherwise.
        const QList<QByteArray> history = {
            Z::build({entry("Torvessa.exe", "client 1", 0755), entry("bin/tool", "tool 1", 0700),
                      entry("Data/Readme.txt", "readme 1", 0644)}),
            Z::build({entry("Torvessa.exe", "client 2", -1), entry("bin/tool", "tool 2", 0644),
                      entry("data/readme.txt", "readme 2", -1)}),
            Z::build({entry("maps/new.map", "map 3", -1), entry("Torvessa.exe", "client 3", -1)}),
        };
        QMap<QString, QByteArray> trees[2];
        for (const bool catchUp : {true, false}) {
            HeadlessRig rig;
            IndexedHistory indexed;
            indexed.publish(rig, history);
            if (!catchUp)
                indexed.hideIndices(rig);
            rig.prompts.answers = {true, false};
            rig.run.CheckUpdates();
            QCOMPARE(rig.counter(), QByteArray("3"));
            QCOMPARE(rig.log.matching({QStringLiteral("catch-up: updates 1 to 3")}).isEmpty(), !catchUp);
            trees[catchUp ? 0 : 1] = treeOf(rig.folder.path());
        }
        QCOMPARE(trees[0], trees[1]);
        QCOMPARE(trees[1].value(QStringLiteral("Torvessa.exe")), QByteArray("755 client 3"));
    }
};

QTEST_GUILESS_MAIN(TestCatchUp)
#include "test_catchup.moc"
