#include "net/FileHasher.h"
#include "support/PseudoRandom.h"
#include "support/SigningFixture.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// What stands where the download's file should be when its end is told.
enum class File { Whole, GrownInSteps, Shorter, Missing };
Q_DECLARE_METATYPE(File)

namespace {

// What finish delivered, and from which thread.
struct Delivered
{
    std::mutex mutex;
    std::condition_variable arrived;
    int calls = 0;
    QByteArray digest;
    std::thread::id thread;

    void take(const QByteArray &hash)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        digest = hash;
        thread = std::this_thread::get_id();
        arrived.notify_all();
    }
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= count; });
    }
};

} // namespace

class TestFileHasher : public QObject
{
    Q_OBJECT

private slots:
    void deliversOnce_data();
    void deliversOnce();
};

void TestFileHasher::deliversOnce_data()
{
    QTest::addColumn<File>("file");
    QTest::newRow("every byte there") << File::Whole;
    QTest::newRow("grown in steps, the last told at the end") << File::GrownInSteps;
    QTest::newRow("fewer bytes than told") << File::Shorter;
    QTest::newRow("no file") << File::Missing;
}

// The end of a download is told without waiting: the hash, or nothing when the file cannot give
// every byte, arrives once, and a hash comes from the hashing thread, never from the caller's.
void TestFileHasher::deliversOnce()
{
    QFETCH(File, file);
    TempFolder folder;
    const QByteArray content = pseudoRandom(3 * 1024 * 1024 + 17);
    const QString path = folder.filePath(QStringLiteral("ACTUALIZACION1.zip.part"));
    if (file != File::Missing)
        folder.write(QStringLiteral("ACTUALIZACION1.zip.part"),
                     file == File::Shorter ? content.left(1000) : content);
    Delivered delivered;
    {
        FileHasher hasher(path);
        if (file == File::GrownInSteps)
            for (qint64 size = 0; size < content.size(); size += 256 * 1024)
                hasher.grownTo(size);
        hasher.finish(content.size(), [&](const QByteArray &hash) { delivered.take(hash); });
        QVERIFY(delivered.waitFor(1));
    }
    QCOMPARE(delivered.calls, 1);
    const bool whole = file == File::Whole || file == File::GrownInSteps;
    QCOMPARE(delivered.digest, whole ? SigningFixture::blake2b(content) : QByteArray());
    if (whole)
        QVERIFY(delivered.thread != std::this_thread::get_id());
}

QTEST_GUILESS_MAIN(TestFileHasher)
#include "test_filehasher.moc"
