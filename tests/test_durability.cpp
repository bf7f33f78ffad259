#include "support/TempFolder.h"
#include "util/Durability.h"

#include <QTest>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Stands in for the disk: each flush takes a moment, so that files written meanwhile pile up
// behind it, and one chosen file can refuse, its first few times or always.
class SlowDisk
{
public:
    explicit SlowDisk(QString refuses = {}, int refusals = 0)
        : m_refuses(std::move(refuses)), m_refusals(refusals)
    {
    }

    Durability::FlushFile flusher()
    {
        return [this](const QString &path) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_flushed.append(path);
            return path != m_refuses || m_refusals-- <= 0;
        };
    }

    QStringList flushed()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        QStringList sorted = m_flushed;
        sorted.sort();
        return sorted;
    }

private:
    QString m_refuses;
    int m_refusals = 0;
    std::mutex m_mutex;
    QStringList m_flushed;
};

QStringList namesFor(const TempFolder &folder, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(
            folder.filePath(QStringLiteral("Datos/f%1.bin").arg(i, 3, 10, QLatin1Char('0'))));
    return names;
}

// Each writer takes every writers-th name, with a short pause between files as an extraction has.
void writeAll(Durability &durability, const QStringList &names, int writers)
{
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (qsizetype i = w; i < names.size(); i += writers) {
                durability.written(names[i]);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

class TestDurability : public QObject
{
    Q_OBJECT

private slots:
    // Whatever the batches the flusher happened to take, every file written is flushed once,
    // and flushFiles() returns only after the last of them.
    void everyFileIsFlushedBeforeItReturns_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("writers");
        QTest::newRow("none") << 0 << 1;
        QTest::newRow("one file") << 1 << 1;
        QTest::newRow("many, one writer") << 40 << 1;
        QTest::newRow("many, four writers") << 40 << 4;
    }

    void everyFileIsFlushedBeforeItReturns()
    {
        QFETCH(int, files);
        QFETCH(int, writers);
        TempFolder folder;
        SlowDisk disk;
        Durability durability(folder.path(), disk.flusher());
        const QStringList names = namesFor(folder, files);
        writeAll(durability, names, writers);
        QVERIFY(durability.flushFiles().ok());
        QCOMPARE(disk.flushed(), names);
    }

    // A file the disk cannot take fails the whole, wherever it stands; one that failed only
    // while the others were still being written (it was being written again) does not. The
    // next round starts clean and flushes its own files.
    void aFileThatCannotBeFlushedFailsTheRound_data()
    {
        QTest::addColumn<int>("refused");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("flushed");
        QTest::newRow("first, always") << 0 << 1000 << false;
        QTest::newRow("in the middle, always") << 11 << 1000 << false;
        QTest::newRow("last, always") << 23 << 1000 << false;
        QTest::newRow("first, once") << 0 << 1 << true;
        QTest::newRow("in the middle, once") << 11 << 1 << true;
    }

    void aFileThatCannotBeFlushedFailsTheRound()
    {
        QFETCH(int, refused);
        QFETCH(int, refusals);
        QFETCH(bool, flushed);
        TempFolder folder;
        const QStringList names = namesFor(folder, 30);
        SlowDisk disk(names[refused], refusals);
        Durability durability(folder.path(), disk.flusher());
        writeAll(durability, names.mid(0, 24), 2);
        const Outcome first = durability.flushFiles();
        QCOMPARE(first.ok(), flushed);
        if (!flushed)
            QCOMPARE(first.kind, ErrorKind::Disk);

        writeAll(durability, names.mid(24), 2);
        QVERIFY(durability.flushFiles().ok());
        const QStringList seen = disk.flushed();
        for (const QString &name : names.mid(24))
            QVERIFY2(seen.count(name) == 1, qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestDurability)
#include "test_durability.moc"
