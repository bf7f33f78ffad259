#include "formats/ArchiveIndex.h"
#include "formats/ChunkBytes.h"
#include "install/ChunkAssembly.h"
#include "support/PseudoRandom.h"
#include "support/TempFolder.h"

#include <QTest>

#include <zlib.h>

namespace {

// Raw deflate of the chunks in order, one full flush after each: every chunk's bytes inflate
// with no history before them, as a publisher of chunks writes an entry. Returns each chunk's
// compressed bytes.
QList<QByteArray> deflatedChunks(const QList<QByteArray> &chunks)
{
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QList<QByteArray> out;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        QByteArray compressed(int(deflateBound(&stream, uLong(chunks[i].size())) + 64), '\0');
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunks[i].constData()));
        stream.avail_in = uInt(chunks[i].size());
        stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
        stream.avail_out = uInt(compressed.size());
        deflate(&stream, i + 1 == chunks.size() ? Z_FINISH : Z_FULL_FLUSH);
        compressed.truncate(compressed.size() - int(stream.avail_out));
        out.append(compressed);
    }
    deflateEnd(&stream);
    return out;
}

// The same chunks deflated as one stream with no flush: the later chunks lean on the earlier.
QByteArray oneStream(const QByteArray &bytes)
{
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray compressed(int(deflateBound(&stream, uLong(bytes.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
    stream.avail_out = uInt(compressed.size());
    deflate(&stream, Z_FINISH);
    compressed.truncate(compressed.size() - int(stream.avail_out));
    deflateEnd(&stream);
    return compressed;
}

enum class Given {
    Right,          // the chunk's own bytes
    OtherBytes,     // one byte changed
    Short,          // its last bytes missing
    Trailing,       // a byte after its end
    LeansOnHistory, // a second chunk that refers back to the first
};

} // namespace

Q_DECLARE_METATYPE(Given)

class TestChunkBytes : public QObject
{
    Q_OBJECT

private slots:
    // Whatever a server hands over for a chunk is taken only when it is that chunk.
    void onlyTheChunkItselfIsTaken_data()
    {
        QTest::addColumn<bool>("deflated");
        QTest::addColumn<Given>("given");
        QTest::addColumn<bool>("taken");
        for (const bool deflated : {false, true}) {
            const char *how = deflated ? "deflated" : "stored";
            QTest::addRow("%s, right", how) << deflated << Given::Right << true;
            QTest::addRow("%s, other bytes", how) << deflated << Given::OtherBytes << false;
            QTest::addRow("%s, cut short", how) << deflated << Given::Short << false;
            QTest::addRow("%s, a byte after", how) << deflated << Given::Trailing << false;
        }
        QTest::addRow("deflated, leaning on the chunk before") << true << Given::LeansOnHistory
                                                               << false;
    }
    void onlyTheChunkItselfIsTaken()
    {
        QFETCH(bool, deflated);
        QFETCH(Given, given);
        QFETCH(bool, taken);
        // Text that repeats across the two chunks, so a stream without flushes refers back.
        const QByteArray text = QByteArray("una linea del mapa que se repite\n").repeated(2000);
        const QList<QByteArray> plain = {text.left(text.size() / 2), text.mid(text.size() / 2)};
        const QList<QByteArray> packed = deflated ? deflatedChunks(plain) : plain;
        QByteArray bytes = packed[1];
        const QByteArray &chunk = plain[1];
        switch (given) {
        case Given::Right:
            break;
        case Given::OtherBytes:
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
            break;
        case Given::Short:
            bytes.chop(3);
            break;
        case Given::Trailing:
            bytes += 'x';
            break;
        case Given::LeansOnHistory: {
            // The second half of one unflushed stream: its matches reach into the first.
            const QByteArray whole = oneStream(text);
            bytes = whole.mid(whole.size() / 2);
            break;
        }
        }
        QByteArray out;
        ChunkBytes check(ArchiveIndex::entryHash(chunk), chunk.size(), deflated,
                         [&out](const char *data, qint64 size) {
                             out.append(data, size);
                             return true;
                         });
        // Handed over in small pieces, as the network delivers it.
        bool going = true;
        for (qsizetype at = 0; at < bytes.size() && going; at += 1000)
            going = check.add(bytes.constData() + at, std::min<qsizetype>(1000, bytes.size() - at));
        QCOMPARE(going && check.finish(), taken);
        if (taken)
            QCOMPARE(out, chunk);
    }

    // A file made of its chunks fails, with its reason, when a chunk lent or kept is not the
    // signed one; made right, it is the new file.
    void assemblyChecksEveryChunk_data()
    {
        QTest::addColumn<int>("spoiled"); // 0: none, 1: the old copy, 2: a kept chunk
        QTest::addColumn<int>("reason");
        QTest::newRow("all right") << 0 << int(Reason::None);
        QTest::newRow("the old copy changed since it was cut") << 1
                                                               << int(Reason::ChangedWhileRead);
        QTest::newRow("a kept chunk damaged on the disk") << 2 << int(Reason::NotTheIndexed);
    }
    void assemblyChecksEveryChunk()
    {
        QFETCH(int, spoiled);
        QFETCH(int, reason);
        TempFolder folder;
        const QByteArray oldCopy = pseudoRandom(96 * 1024, 3);
        const QByteArray fresh = pseudoRandom(32 * 1024, 4);
        // The new file: the old copy's first 64 KiB, then 32 KiB it lacks.
        const QByteArray wanted = oldCopy.left(64 * 1024) + fresh;
        folder.write(QStringLiteral("pack.dat"),
                     spoiled == 1 ? QByteArray(16, 'x') + oldCopy.mid(16) : oldCopy);
        folder.write(QStringLiteral("kept"), spoiled == 2 ? fresh.left(fresh.size() - 1) + 'y'
                                                          : fresh);
        ArchiveIndex::Entry entry;
        entry.size = quint64(wanted.size());
        entry.contentHash = ArchiveIndex::entryHash(wanted);
        ChunkAssembly::File file{folder.filePath(QStringLiteral("pack.dat")), {}, false};
        const QByteArray lent = oldCopy.left(64 * 1024);
        file.chunks.append({{lent.size(), lent.size(), ArchiveIndex::entryHash(lent)}, 0, {}});
        file.chunks.append({{fresh.size(), fresh.size(), ArchiveIndex::entryHash(fresh)},
                            -1,
                            folder.filePath(QStringLiteral("kept"))});
        QByteArray written(wanted.size(), '\0');
        const Outcome made = ChunkAssembly::write(
            entry, QStringLiteral("pack.dat"), file, [&](const char *data, qint64 size, qint64 at) {
                written.replace(at, size, QByteArray(data, size));
                return true;
            });
        QCOMPARE(int(made.reason), reason);
        if (reason == int(Reason::None))
            QCOMPARE(written, wanted);
        else
            QVERIFY(made.message.contains(QStringLiteral("pack.dat")));
    }
};

QTEST_GUILESS_MAIN(TestChunkBytes)
#include "test_chunkbytes.moc"
