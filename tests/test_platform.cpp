#include "util/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

namespace {

// What stands at the program's path in a row of the start table.
enum class Fixture { Nothing, Folder, PlainFile, Script };

} // namespace

Q_DECLARE_METATYPE(Fixture)
Q_DECLARE_METATYPE(Platform::StartProblem)

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    // The form every path reaches the system in: on Windows the long form, which lifts the
    // 260-character limit and takes nothing relative, "." or "/"; elsewhere the path itself.
    void systemPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
#ifdef Q_OS_WIN
        const QString here = QDir::toNativeSeparators(QDir::currentPath());
        QTest::newRow("drive") << QStringLiteral("C:/Juegos/Torvessa/INIT")
                               << QStringLiteral("\\\\?\\C:\\Juegos\\Torvessa\\INIT");
        QTest::newRow("dot-dot resolved") << QStringLiteral("C:/Juegos/x/../Torvessa")
                                          << QStringLiteral("\\\\?\\C:\\Juegos\\Torvessa");
        QTest::newRow("already long") << QStringLiteral("\\\\?\\C:\\Juegos")
                                      << QStringLiteral("\\\\?\\C:\\Juegos");
        QTest::newRow("relative") << QStringLiteral("INIT/a.dat")
                                  << QStringLiteral("\\\\?\\") + here + QStringLiteral("\\INIT\\a.dat");
#else
        QTest::newRow("as it is") << QStringLiteral("/juegos/torvessa/../INIT")
                                  << QStringLiteral("/juegos/torvessa/../INIT");
#endif
        QTest::newRow("empty") << QString() << QString();
    }
    void systemPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(Platform::systemPath(path), expected);
    }

    // A path the system can still reach, just below its limit, and one just past it.
    void isReachable_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("reachable");
#ifdef Q_OS_WIN
        // The long form adds four characters; 32,767 units hold the terminator too.
        const int limit = 32767 - 4;
#else
        const int limit = PATH_MAX;
#endif
        QTest::newRow("past 260") << 300 << true;
        QTest::newRow("just below the limit") << limit - 1 << true;
        QTest::newRow("at the limit") << limit << false;
    }
    void isReachable()
    {
        QFETCH(int, length);
        QFETCH(bool, reachable);
#ifdef Q_OS_WIN
        QString path = QStringLiteral("C:/");
#else
        QString path = QStringLiteral("/");
#endif
        while (path.size() < length)
            path += QStringLiteral("d/");
        path.truncate(length);
        // A name, not a slash, at the end: a trailing slash is dropped on the way to the system,
        // and the path would fall one character short of the length the row names.
        if (path.endsWith(u'/'))
            path[path.size() - 1] = u'e';
        QCOMPARE(Platform::isReachable(path), reachable);
    }

    // Why a program was not started, told apart for the player; the system's words kept for the
    // log. "deeper" lengthens the program's folder with folders of eight-letter names (which are
    // their own short form) until it reaches that many characters.
    void startDetached_data()
    {
        QTest::addColumn<Fixture>("fixture");
        QTest::addColumn<int>("deeper");
        QTest::addColumn<Platform::StartProblem>("problem");
        using P = Platform::StartProblem;
        QTest::newRow("missing") << Fixture::Nothing << 0 << P::Missing;
        QTest::newRow("a folder") << Fixture::Folder << 0 << P::NotAProgram;
        // POSIX: no leave to run; Windows: text, not a program.
        QTest::newRow("not a program") << Fixture::PlainFile << 0 << P::NotAProgram;
#ifdef Q_OS_WIN
        QTest::newRow("past MAX_PATH, no shorter form") << Fixture::PlainFile << 300 << P::PathTooLong;
#else
        QTest::newRow("past PATH_MAX") << Fixture::Nothing << PATH_MAX + 8 << P::PathTooLong;
        QTest::newRow("a program, started in its own folder") << Fixture::Script << 0 << P::None;
#endif
    }
    void startDetached()
    {
        QFETCH(Fixture, fixture);
        QFETCH(int, deeper);
        QFETCH(Platform::StartProblem, problem);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QString folder = root.path();
        while (folder.size() < deeper)
            folder += QStringLiteral("/carpetas");
        if (fixture != Fixture::Nothing) {
            for (QString at = root.path(); at.size() < folder.size();)
                QVERIFY(Platform::ensureOwnFolder(at += QStringLiteral("/carpetas")));
        }
        const QString program = folder + QStringLiteral("/Torvessa.exe");
        switch (fixture) {
        case Fixture::Nothing:
            break;
        case Fixture::Folder:
            QVERIFY(Platform::ensureOwnFolder(program));
            break;
        case Fixture::PlainFile:
        case Fixture::Script: {
            QFile file;
            QVERIFY(Platform::openOwnFile(file, program, Platform::OwnFileAccess::Replace));
            file.write(fixture == Fixture::Script ? "#!/bin/sh\necho en marcha >started.txt\n"
                                                  : "solo texto\r\n");
            file.close();
            if (fixture == Fixture::Script)
                QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
            break;
        }
        }

        const Platform::ProgramStart start = Platform::startDetached(program);

        QCOMPARE(start.problem, problem);
        QCOMPARE(start.started(), problem == Platform::StartProblem::None);
        QCOMPARE(start.why.isEmpty(), start.started());
        if (fixture == Fixture::Script)
            QTRY_VERIFY(QFile::exists(folder + QStringLiteral("/started.txt")));
    }

    // Threads that match names end, one after another, without a fault at their exit (on
    // Windows a fault ends this program with Windows' error report); and the environment a
    // started program inherits is as it was.
    void threadsThatMatchEndCleanly()
    {
        QVERIFY(!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"));
        static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul)(\\..*)?$"),
                                               QRegularExpression::CaseInsensitiveOption);
        std::atomic<int> found{0};
        for (int round = 0; round < 20; ++round) {
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; ++i)
                threads.emplace_back([&found] {
                    for (const char *name : {"CON.txt", "mapa01.dat", "nul", "Sonidos"})
                        if (device.match(QLatin1String(name)).hasMatch())
                            ++found;
                });
            for (std::thread &thread : threads)
                thread.join();
        }
        QCOMPARE(found.load(), 20 * 4 * 2);
    }
};

// As both programs do: before any thread, before Qt compiles its first pattern.
int main(int argc, char *argv[])
{
    qunsetenv("QT_ENABLE_REGEXP_JIT");
    Platform::avoidThreadExitFaults();
    QCoreApplication app(argc, argv);
    TestPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_platform.moc"
