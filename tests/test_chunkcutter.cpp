#include "formats/ArchiveIndex.h"
#include "formats/ChunkCutter.h"
#include "support/PseudoRandom.h"

#include <QBuffer>
#include <QSet>
#include <QTest>

#include <algorithm>

namespace {

using Parameters = ChunkCutter::Parameters;

const Parameters kSmall{1024, 4096, 16384};

QList<ChunkCutter::Piece> piecesOf(const QByteArray &bytes, const Parameters &parameters)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ChunkCutter::cut(buffer, parameters).value_or(QList<ChunkCutter::Piece>());
}

// The ends of the chunks, each as an offset from the first byte.
QList<qint64> endsOf(const QByteArray &bytes, const Parameters &parameters)
{
    QList<qint64> ends;
    for (const ChunkCutter::Piece &piece : piecesOf(bytes, parameters))
        ends.append(piece.offset + piece.size);
    return ends;
}

// The same ends, found by handing the cutter blocks of one size, as a download's pieces arrive.
QList<qint64> endsFedInBlocks(const QByteArray &bytes, const Parameters &parameters, int block)
{
    ChunkCutter cutter(parameters);
    QList<qint64> ends;
    for (qint64 at = 0; at < bytes.size(); at += block) {
        const qint64 size = std::min<qint64>(block, bytes.size() - at);
        for (qint64 taken = 0; taken < size;) {
            const qint64 cut = cutter.boundaryIn(bytes.constData() + at + taken, size - taken);
            if (cut < 0)
                break;
            taken += cut;
            ends.append(at + taken);
        }
    }
    if (cutter.pending() > 0)
        ends.append(bytes.size());
    return ends;
}

// The boundaries as the format defines them, one byte at a time and written out apart from the
// cutter: the gear table from SplitMix64 over its seed, the hash rolled from zero a window
// before the least size, a cut after a byte that takes the chunk past the least size where the
// hash's top bits under the mask are zero (the stricter mask up to the average size, the looser
// one past it), and a cut forced at the largest.
QList<qint64> referenceEnds(const QByteArray &bytes, const Parameters &parameters)
{
    quint64 gear[256];
    quint64 state = 0x536f7261766c6c72ULL;
    for (quint64 &value : gear) {
        state += 0x9e3779b97f4a7c15ULL;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        value = z ^ (z >> 31);
    }
    int bits = 0;
    while ((1 << bits) < parameters.averageSize)
        ++bits;
    const auto topBits = [](int count) { return ~quint64(0) << (64 - count); };
    const quint64 strict = topBits(bits + 2);
    const quint64 loose = topBits(std::max(1, bits - 2));
    QList<qint64> ends;
    qint64 start = 0;
    while (start < bytes.size()) {
        quint64 hash = 0;
        qint64 end = std::min<qint64>(start + parameters.maxSize, bytes.size());
        for (qint64 at = start + parameters.minSize - 64; at < end; ++at) {
            hash = (hash << 1) + gear[uchar(bytes[at])];
            const qint64 length = at + 1 - start; // with the byte just rolled
            const quint64 mask = length <= parameters.averageSize ? strict : loose;
            if (length > parameters.minSize && (hash & mask) == 0) {
                end = at + 1;
                break;
            }
        }
        ends.append(end);
        start = end;
    }
    return ends;
}

// Words drawn from a few, as in a script or a configuration file: bytes of little variety.
QByteArray text(int size)
{
    static const char *const words[] = {"the ",  "player ", "level ", "= ",     "true\n",
                                        "false\n", "{ ",      "} ",     "sound ", "0.5\n"};
    const QByteArray noise = pseudoRandom(size, 't');
    QByteArray out;
    for (int i = 0; out.size() < size; ++i)
        out.append(words[uchar(noise[i]) % 10]);
    out.truncate(size);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(ChunkCutter::Parameters)

class TestChunkCutter : public QObject
{
    Q_OBJECT

private slots:
    // An insertion moves the boundaries near it only: the chunks before it are the same, and
    // those after its neighbourhood are the same bytes at the same distance from its end.
    void insertionDisturbsItsNeighbourhoodOnly_data()
    {
        QTest::addColumn<Parameters>("parameters");
        QTest::addColumn<int>("inserted"); // negative: bytes removed
        QTest::newRow("64 KiB into 8 MiB, default cutter") << Parameters() << 64 * 1024;
        QTest::newRow("64 KiB removed from 8 MiB, default cutter") << Parameters() << -64 * 1024;
        QTest::newRow("one byte, small cutter") << kSmall << 1;
        QTest::newRow("64 KiB, small cutter") << kSmall << 64 * 1024;
    }
    void insertionDisturbsItsNeighbourhoodOnly()
    {
        QFETCH(Parameters, parameters);
        QFETCH(int, inserted);
        const QByteArray before = pseudoRandom(8 << 20);
        const qint64 middle = before.size() / 2 + 12345;
        QByteArray after = before;
        if (inserted > 0)
            after.insert(middle, pseudoRandom(inserted, 'i'));
        else
            after.remove(middle, -inserted);
        const QList<qint64> old = endsOf(before, parameters);
        const QList<qint64> now = endsOf(after, parameters);
        const qint64 reach = 4 * qint64(parameters.maxSize);
        QList<qint64> oldKept;
        QList<qint64> nowKept;
        for (const qint64 end : old) {
            if (end < middle || end > middle + std::max(0, -inserted) + reach)
                oldKept.append(end < middle ? end : end + inserted);
        }
        for (const qint64 end : now) {
            if (end < middle || end > middle + std::max(0, inserted) + reach)
                nowKept.append(end);
        }
        QCOMPARE(nowKept, oldKept);
        QVERIFY(old.size() > before.size() / parameters.maxSize);
        // What a player holding the old bytes fetches: the new chunks it has no copy of, which
        // the edit and a chunk or two around it make up.
        QSet<QByteArray> held;
        for (const ChunkCutter::Piece &piece : piecesOf(before, parameters))
            held.insert(piece.hash);
        qint64 fetched = 0;
        for (const ChunkCutter::Piece &piece : piecesOf(after, parameters))
            fetched += held.contains(piece.hash) ? 0 : piece.size;
        QVERIFY2(fetched <= std::max(0, inserted) + 2 * qint64(parameters.maxSize),
                 qPrintable(QString::number(fetched)));
    }

    // Every chunk but the last is within [min, max], the last within [1, max], and they tile the
    // input, whatever the bytes give the hash to cut at: noise, nothing, a short pattern.
    void sizesStayWithinBounds_data()
    {
        QTest::addColumn<Parameters>("parameters");
        QTest::addColumn<QByteArray>("bytes");
        QByteArray pattern;
        for (int i = 0; i < 300000; ++i)
            pattern.append(char("abcab\0"[i % 6]));
        QTest::newRow("noise, default") << Parameters() << pseudoRandom(3 << 20);
        QTest::newRow("noise, small") << kSmall << pseudoRandom(1 << 20);
        QTest::newRow("zeros: every cut at the largest")
            << Parameters() << QByteArray(3 << 20, '\0');
        QTest::newRow("a short pattern, small") << kSmall << pattern;
        QTest::newRow("shorter than the least chunk") << Parameters() << pseudoRandom(1000);
        QTest::newRow("min = average = max")
            << Parameters{4096, 4096, 4096} << pseudoRandom(100000);
    }
    void sizesStayWithinBounds()
    {
        QFETCH(Parameters, parameters);
        QFETCH(QByteArray, bytes);
        const QList<qint64> ends = endsOf(bytes, parameters);
        QVERIFY(!ends.isEmpty());
        QCOMPARE(ends.last(), qint64(bytes.size()));
        qint64 start = 0;
        for (qsizetype i = 0; i < ends.size(); ++i) {
            const qint64 size = ends[i] - start;
            QVERIFY2(size >= (i + 1 < ends.size() ? parameters.minSize : 1) &&
                         size <= parameters.maxSize,
                     qPrintable(QStringLiteral("chunk %1: %2 bytes").arg(i).arg(size)));
            start = ends[i];
        }
    }

    // The player cuts its copy as it reads it: the boundaries cannot depend on how the bytes
    // are handed in, and cut()'s hashes are those of the chunks' bytes.
    void blocksDoNotMoveBoundaries_data()
    {
        QTest::addColumn<int>("block");
        QTest::newRow("one byte at a time") << 1;
        QTest::newRow("7 bytes") << 7;
        QTest::newRow("below the least chunk") << 1000;
        QTest::newRow("64 KiB") << 65536;
        QTest::newRow("all at once") << (1 << 30);
    }
    void blocksDoNotMoveBoundaries()
    {
        QFETCH(int, block);
        const QByteArray bytes = pseudoRandom(block == 1 ? 300000 : 2 << 20, 'b');
        QCOMPARE(endsFedInBlocks(bytes, kSmall, block), endsOf(bytes, kSmall));
        const QList<ChunkCutter::Piece> pieces = piecesOf(bytes, kSmall);
        QVERIFY(!pieces.isEmpty());
        for (const ChunkCutter::Piece &piece : pieces)
            QCOMPARE(piece.hash, ArchiveIndex::entryHash(bytes.mid(piece.offset, piece.size)));
    }

    // Whatever the cutter does to go fast, it must find the boundaries the plain definition
    // finds, in bytes of every kind, whichever way they are handed in: odd-sized pieces put the
    // edges of a read anywhere in the cutter's steps.
    void matchesTheByteAtATimeDefinition_data()
    {
        QTest::addColumn<Parameters>("parameters");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("piece");
        const Parameters dense{64, 128, 1024}; // a cut every 150 bytes or so, at any offset
        const QByteArray noise = pseudoRandom(3 << 20, 'n');
        QTest::newRow("noise, default, 1 MiB reads") << Parameters() << noise << (1 << 20);
        QTest::newRow("noise, default, pieces of 65537") << Parameters() << noise << 65537;
        QTest::newRow("noise, small, pieces of 4097") << kSmall << noise << 4097;
        QTest::newRow("noise, dense, whole") << dense << noise.left(300000) << (1 << 30);
        for (const int piece : {1, 7, 9, 63})
            QTest::newRow(qPrintable(QStringLiteral("noise, dense, pieces of %1").arg(piece)))
                << dense << noise.left(100000) << piece;
        const QByteArray runs = QByteArray(600000, 'a') + noise.left(300000) +
                                QByteArray(300000, '\xff') + QByteArray(70000, '\0');
        QTest::newRow("runs of one byte, default") << Parameters() << runs << 8191;
        QTest::newRow("runs of one byte, dense") << dense << runs.mid(599000, 4000) << 5;
        QTest::newRow("text, small") << kSmall << text(1 << 20) << 1000;
        QTest::newRow("text, dense") << dense << text(100000) << 13;
        QTest::newRow("min = average = max") << Parameters{4096, 4096, 4096} << noise.left(50000)
                                             << 333;
        // Lengths at the bounds: the last chunk, and a cut at the very end, come out the same.
        const Parameters bounds;
        for (const int size : {bounds.minSize - 1, bounds.minSize, bounds.minSize + 1,
                               bounds.averageSize - 1, bounds.averageSize + 1,
                               bounds.maxSize - 1, bounds.maxSize, bounds.maxSize + 1}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 bytes of noise").arg(size)))
                << bounds << noise.left(size) << 3001;
            QTest::newRow(qPrintable(QStringLiteral("%1 zeros").arg(size)))
                << bounds << QByteArray(size, '\0') << 3001;
        }
    }
    void matchesTheByteAtATimeDefinition()
    {
        QFETCH(Parameters, parameters);
        QFETCH(QByteArray, bytes);
        QFETCH(int, piece);
        const QList<qint64> reference = referenceEnds(bytes, parameters);
        QCOMPARE(endsFedInBlocks(bytes, parameters, piece), reference);
        if (piece == 1 << 20)
            QCOMPARE(endsOf(bytes, parameters), reference);
    }

    // The publisher's boundaries are the player's for ever: the gear table, the masks and the
    // window are part of the format. These ends were taken from the first build of the cutter.
    void boundariesArePinned()
    {
        QByteArray bytes(1 << 20, Qt::Uninitialized);
        quint32 state = 1;
        for (char &byte : bytes) {
            state = state * 1103515245u + 12345u;
            byte = char(state >> 24);
        }
        const QList<qint64> ends = endsOf(bytes, Parameters());
        QCOMPARE(ends.mid(0, 4), (QList<qint64>{82083, 148533, 223783, 315380}));
    }

    void invalidParametersAreRefused_data()
    {
        QTest::addColumn<Parameters>("parameters");
        QTest::addColumn<bool>("valid");
        QTest::newRow("default") << Parameters() << true;
        QTest::newRow("average not a power of two") << Parameters{16384, 65000, 262144} << false;
        QTest::newRow("least below the window") << Parameters{32, 64, 256} << false;
        QTest::newRow("least above the average") << Parameters{131072, 65536, 262144} << false;
        QTest::newRow("largest past its cap") << Parameters{16384, 65536, 32 << 20} << false;
    }
    void invalidParametersAreRefused()
    {
        QFETCH(Parameters, parameters);
        QFETCH(bool, valid);
        QCOMPARE(ChunkCutter::valid(parameters), valid);
        // Whatever it is given, a cutter cuts within valid bounds.
        const ChunkCutter cutter(parameters);
        QVERIFY(ChunkCutter::valid(cutter.parameters()));
    }
};

QTEST_GUILESS_MAIN(TestChunkCutter)
#include "test_chunkcutter.moc"
