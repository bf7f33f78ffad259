// How fast the chunk cutter cuts a file from the page cache, on one core: the boundaries alone
// (what a player's seed scan costs before hashing) and cut() with each chunk's BLAKE2b-256.
//
//   bench_chunkcutter [MiB]     (default 512; the file is made in the system's temporary folder)
#include "formats/Blake2bStream.h"
#include "formats/ChunkCutter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cstdio>

namespace {

double rate(qint64 bytes, qint64 nanoseconds)
{
    return double(bytes) / 1e6 / (double(nanoseconds) / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    QTemporaryFile file;
    if (mib <= 0 || !file.open())
        return 2;
    QRandomGenerator random(1);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 i = 0; i < mib; ++i) {
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block);
    }
    file.flush();
    const qint64 size = file.size();
    const ChunkCutter::Parameters parameters;

    // Best of three each: the first read also brings the file into the page cache.
    qint64 bestBoundaries = -1;
    qint64 chunks = 0;
    for (int round = 0; round < 3; ++round) {
        file.seek(0);
        ChunkCutter cutter(parameters);
        QElapsedTimer timer;
        timer.start();
        chunks = 0;
        for (qint64 got; (got = file.read(block.data(), block.size())) > 0;) {
            for (qint64 at = 0; at < got;) {
                const qint64 cut = cutter.boundaryIn(block.constData() + at, got - at);
                if (cut < 0)
                    break;
                at += cut;
                ++chunks;
            }
        }
        const qint64 took = timer.nsecsElapsed();
        if (bestBoundaries < 0 || took < bestBoundaries)
            bestBoundaries = took;
    }
    qint64 bestHashed = -1;
    for (int round = 0; round < 3; ++round) {
        file.seek(0);
        QElapsedTimer timer;
        timer.start();
        if (!ChunkCutter::cut(file, parameters))
            return 1;
        const qint64 took = timer.nsecsElapsed();
        if (bestHashed < 0 || took < bestHashed)
            bestHashed = took;
    }
    // The floor of cut(): the same read through BLAKE2b-256 alone.
    qint64 bestHashOnly = -1;
    for (int round = 0; round < 3; ++round) {
        file.seek(0);
        QElapsedTimer timer;
        timer.start();
        if (!Blake2bStream::ofDevice(
                file, [](const char *, qint64) { return true; }, 32))
            return 1;
        const qint64 took = timer.nsecsElapsed();
        if (bestHashOnly < 0 || took < bestHashOnly)
            bestHashOnly = took;
    }
    std::printf("chunk cutter, %lld MiB from the page cache, one core, %d/%d/%d KiB:\n",
                static_cast<long long>(mib), parameters.minSize / 1024,
                parameters.averageSize / 1024, parameters.maxSize / 1024);
    std::printf("  boundaries          %8.0f MB/s  (%lld chunks, %.1f KiB on average)\n",
                rate(size, bestBoundaries), static_cast<long long>(chunks + 1),
                double(size) / double(chunks + 1) / 1024);
    std::printf("  cut(): boundaries and BLAKE2b-256 of each chunk  %8.0f MB/s\n",
                rate(size, bestHashed));
    std::printf("  BLAKE2b-256 of the same reads alone  %8.0f MB/s\n", rate(size, bestHashOnly));
    return 0;
}
