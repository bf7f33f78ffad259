#include "install/Staging.h"
#include "install/StagingJournal.h"
#include "install/StagingNames.h"
#include "support/TempFolder.h"
#include "util/CounterFile.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace {

QString journalOf(const TempFolder &folder)
{
    return CounterFile::folder(folder.path()) + u'/' + StagingJournal::fileName();
}

void writeJournal(const TempFolder &folder, const QByteArray &lines)
{
    folder.write(CounterFile::folderName() + u'/' + StagingJournal::fileName(), lines);
}

} // namespace

class TestStagingJournal : public QObject
{
    Q_OBJECT

private slots:
    // A run killed in the middle of an install: the next start removes exactly what that
    // install made, found from its journal, and leaves the player's look-alikes alone. The
    // journal lives in the counter's folder as the folder spells it (one copied from Windows
    // says "Init"): a second INIT beside it would hide the count from the next start.
    void killedInstallIsUndone_data()
    {
        QTest::addColumn<QString>("counterFolder");
        QTest::newRow("no counter folder yet") << QString();
        QTest::newRow("Init, as copied from Windows") << QStringLiteral("Init");
    }
    void killedInstallIsUndone()
    {
#ifdef Q_OS_WIN
        // The Staging left alive here keeps its journal and temporaries open, and Windows removes
        // no open file; a killed process holds nothing, as the crash trials show on Linux.
        QSKIP("a live process cannot stand in for a killed one on Windows");
#endif
        QFETCH(QString, counterFolder);
        TempFolder app;
        if (!counterFolder.isEmpty())
            app.write(counterFolder + QStringLiteral("/actualizaciones.dat"), "3");
        app.write(QStringLiteral("data/leeme.txt"), "viejo");
        app.write(QStringLiteral(".notas.svpart"), "del jugador");
        app.write(QStringLiteral("data/.mapa.svpart"), "del jugador");
        const QString root = app.path();
        // Never destroyed: a killed process abandons nothing.
        auto *killed = new Staging(root);
        const QString replaced = root + QStringLiteral("/data/leeme.txt");
        QVERIFY(killed->make(replaced, {}, [&] {
            QFile file(StagingNames::temporaryFor(replaced));
            return file.open(QIODevice::WriteOnly) && file.write("nuevo") == 5;
        }));
        const QString fresh = root + QStringLiteral("/nuevo/sub/mapa.dat");
        const QStringList folders{root + QStringLiteral("/nuevo"), root + QStringLiteral("/nuevo/sub")};
        QVERIFY(killed->make(fresh, folders, [&] {
            QFile file(StagingNames::temporaryFor(fresh));
            return QDir().mkpath(folders.last()) && file.open(QIODevice::WriteOnly);
        }));
        QVERIFY(QFile::exists(journalOf(app)));

        QCOMPARE(StagingJournal::recover(root), 4); // two temporaries, two folders
        QStringList expected{QStringLiteral(".notas.svpart"), QStringLiteral("data"),
                             QStringLiteral("data/.mapa.svpart"), QStringLiteral("data/leeme.txt")};
        if (counterFolder.isEmpty())
            expected << QStringLiteral("INIT");
        else
            expected << counterFolder << counterFolder + QStringLiteral("/actualizaciones.dat");
        expected.sort();
        QCOMPARE(app.listing(), expected);
        QCOMPARE(app.read(QStringLiteral("data/leeme.txt")), QByteArray("viejo"));
        QCOMPARE(StagingJournal::recover(root), 0);
    }

    // An install that ends, placed or abandoned, leaves no journal to act on.
    void endedInstallLeavesNoJournal()
    {
        TempFolder app;
        {
            Staging staging(app.path());
            const QString target = app.filePath(QStringLiteral("a.txt"));
            QVERIFY(staging.make(target, {}, [&] {
                QFile file(StagingNames::temporaryFor(target));
                return file.open(QIODevice::WriteOnly) && file.write("a") == 1;
            }));
            staging.written(target);
            QVERIFY(staging.place().ok());
        }
        QVERIFY(!QFile::exists(journalOf(app)));
        QCOMPARE(app.read(QStringLiteral("a.txt")), QByteArray("a"));
    }

    // A journal is a file in the game folder: whatever it says, nothing outside the folder,
    // behind a link, or not of the program's own making is removed.
    void hostileJournalRemovesNothingElse_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("survivor"); // relative to the game folder's parent
        QTest::newRow("outside by ..") << QByteArray("T ../fuera/.ajeno.svpart")
                                       << QStringLiteral("fuera/.ajeno.svpart");
        QTest::newRow("through a link") << QByteArray("T enlace/.ajeno.svpart")
                                        << QStringLiteral("fuera/.ajeno.svpart");
        QTest::newRow("not a temporary") << QByteArray("T data/leeme.txt")
                                         << QStringLiteral("app/data/leeme.txt");
        QTest::newRow("absolute") << QByteArray("T /etc/.x.svpart") << QStringLiteral("app/data/leeme.txt");
        QTest::newRow("a folder not empty") << QByteArray("D data") << QStringLiteral("app/data/leeme.txt");
        QTest::newRow("aside beyond a link") << QByteArray("A enlace")
                                             << QStringLiteral("fuera/.Torvessa.exe.1.svold");
    }
    void hostileJournalRemovesNothingElse()
    {
#ifdef Q_OS_WIN
        QSKIP("plants POSIX links");
#else
        QFETCH(QByteArray, line);
        QFETCH(QString, survivor);
        TempFolder outer;
        outer.write(QStringLiteral("app/data/leeme.txt"), "del juego");
        outer.write(QStringLiteral("fuera/.ajeno.svpart"), "de otro");
        outer.write(QStringLiteral("fuera/.Torvessa.exe.1.svold"), "de otro");
        QVERIFY(QFile::link(outer.filePath(QStringLiteral("fuera")),
                            outer.filePath(QStringLiteral("app/enlace"))));
        outer.write(QStringLiteral("app/INIT/") + StagingJournal::fileName(), line + '\n');

        StagingJournal::recover(outer.filePath(QStringLiteral("app")));
        QVERIFY(outer.exists(survivor));
        QVERIFY(!outer.exists(QStringLiteral("app/INIT/") + StagingJournal::fileName()));
#endif
    }

    // A link planted at a temporary's place goes as a link; what it points to stays.
    void linkAtATemporaryGoesAlone()
    {
#ifdef Q_OS_WIN
        QSKIP("plants POSIX links");
#else
        TempFolder outer;
        outer.write(QStringLiteral("fuera/valioso"), "de otro");
        QDir().mkpath(outer.filePath(QStringLiteral("app")));
        QVERIFY(QFile::link(outer.filePath(QStringLiteral("fuera/valioso")),
                            outer.filePath(QStringLiteral("app/.x.svpart"))));
        outer.write(QStringLiteral("app/INIT/") + StagingJournal::fileName(), "T .x.svpart\n");
        QCOMPARE(StagingJournal::recover(outer.filePath(QStringLiteral("app"))), 1);
        QVERIFY(!QFileInfo(outer.filePath(QStringLiteral("app/.x.svpart"))).isSymLink());
        QCOMPARE(outer.read(QStringLiteral("fuera/valioso")), QByteArray("de otro"));
#endif
    }

    // What Windows set aside while replacing a running program goes from the folders named,
    // and only files of that form.
    void asideFilesGoFromTheFoldersNamed()
    {
        TempFolder app;
        app.write(QStringLiteral("bin/.Torvessa.exe.7f3a.svold"), "viejo");
        app.write(QStringLiteral("bin/Torvessa.exe"), "nuevo");
        app.write(QStringLiteral("otra/.lib.dll.1.svold"), "no nombrada");
        writeJournal(app, "A bin\n");
        QCOMPARE(StagingJournal::recover(app.path()), 1);
        QVERIFY(!app.exists(QStringLiteral("bin/.Torvessa.exe.7f3a.svold")));
        QVERIFY(app.exists(QStringLiteral("bin/Torvessa.exe")));
        QVERIFY(app.exists(QStringLiteral("otra/.lib.dll.1.svold")));
    }
};

QTEST_GUILESS_MAIN(TestStagingJournal)
#include "test_stagingjournal.moc"
