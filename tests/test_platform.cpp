#include "util/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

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
