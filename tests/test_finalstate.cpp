#include "update/FinalState.h"

#include <QTest>

namespace {

// An update's index of names alone: the fold looks at names, kinds and places.
FinalState::Update update(double index, const QList<QByteArray> &names)
{
    QList<ArchiveIndex::Entry> entries;
    qint64 offset = 0;
    for (const QByteArray &name : names) {
        ArchiveIndex::Entry entry;
        entry.storedName = name;
        entry.offset = offset;
        entry.length = 100;
        offset += 100;
        entries.append(entry);
    }
    return {index, ArchiveIndex(offset, QByteArray(64, 'h'), entries)};
}

using History = QList<QList<QByteArray>>;

} // namespace

Q_DECLARE_METATYPE(History)

// The fold every publisher check and every catch-up share: each path's last writer, or the clash
// that stops players, both sides named.
class TestFinalState : public QObject
{
    Q_OBJECT

private slots:
    void clashesStopTheFold_data()
    {
        QTest::addColumn<History>("history");
        QTest::addColumn<double>("earlier"); // negative: no clash
        QTest::addColumn<double>("later");
        QTest::addColumn<QString>("earlierName");
        QTest::addColumn<QString>("laterName");
        QTest::addColumn<bool>("fileFirst");
        QTest::addColumn<bool>("twice");
        QTest::newRow("a file, then a path through it")
            << History{{"x"}, {"x/y"}} << 0.0 << 1.0 << "x"
            << "x/y" << true << false;
        QTest::newRow("a folder, then a file of its name")
            << History{{"maps/", "maps/m1.dat"}, {"maps"}} << 0.0 << 1.0 << "maps/"
            << "maps" << false << false;
        QTest::newRow("a path's folder, then a file of its name, in another case")
            << History{{"Data/a.txt"}, {"other"}, {"DATA"}} << 0.0 << 2.0 << "Data/a.txt"
            << "DATA" << false << false;
        QTest::newRow("a file, then a path through it in another case")
            << History{{"Data"}, {"data/y"}} << 0.0 << 1.0 << "Data"
            << "data/y" << true << false;
        QTest::newRow("a file, then a folder entry of its name in another normal form")
            << History{{"Ni\xC3\xB1o"}, {"Nin\xCC\x83o/"}} << 0.0 << 1.0 << "Niño"
            << "Niño/" << true << false;
        QTest::newRow("the latest writer of the file is named")
            << History{{"x"}, {"x"}, {"x/y"}} << 1.0 << 2.0 << "x"
            << "x/y" << true << false;
        QTest::newRow("one update writes a name twice")
            << History{{"a.txt"}, {"b.txt", "B.TXT"}} << 1.0 << 1.0 << "b.txt"
            << "B.TXT" << false << true;
        QTest::newRow("one update names a folder twice")
            << History{{"mapas/", "MAPAS/"}} << 0.0 << 0.0 << "mapas/"
            << "MAPAS/" << false << true;
        QTest::newRow("a file replaced in another case: no clash")
            << History{{"Data"}, {"DATA"}} << -1.0 << 0.0 << ""
            << "" << false << false;
        QTest::newRow("a folder again and a file beside it: no clash")
            << History{{"maps/", "maps/a"}, {"MAPS/", "maps/b"}} << -1.0 << 0.0 << ""
            << "" << false << false;
    }
    void clashesStopTheFold()
    {
        QFETCH(History, history);
        QFETCH(double, earlier);
        QFETCH(double, later);
        QFETCH(QString, earlierName);
        QFETCH(QString, laterName);
        QFETCH(bool, fileFirst);
        QFETCH(bool, twice);
        QList<FinalState::Update> updates;
        for (qsizetype i = 0; i < history.size(); ++i)
            updates.append(update(double(i), history[i]));
        QString why;
        FinalState::Clash clash;
        const auto state = FinalState::fold(updates, &why, &clash);
        QCOMPARE(state.has_value(), earlier < 0);
        if (state)
            return;
        QCOMPARE(clash.earlier, earlier);
        QCOMPARE(clash.later, later);
        QCOMPARE(clash.earlierName, earlierName.normalized(QString::NormalizationForm_C));
        QCOMPARE(clash.laterName.normalized(QString::NormalizationForm_C),
                 laterName.normalized(QString::NormalizationForm_C));
        QCOMPARE(clash.fileFirst, fileFirst);
        QCOMPARE(clash.twice, twice);
        // The catch-up's log names both entries too.
        QVERIFY2(why.contains(clash.laterName) && why.contains(clash.earlierName), qPrintable(why));
    }

    // Without a clash: each path's last writer, whatever its spelling, once.
    void lastWriterWins()
    {
        QString why;
        const auto state =
            FinalState::fold({update(0, {"Data/a.txt", "b.txt"}), update(1, {"data/A.TXT"})}, &why);
        QVERIFY(state);
        QCOMPARE(state->pieces().size(), 2);
        QCOMPARE(state->pieces()[0].update, 0.0);
        QCOMPARE(state->pieces()[0].entry.storedName, QByteArray("b.txt"));
        QCOMPARE(state->pieces()[1].update, 1.0);
        QCOMPARE(state->pieces()[1].entry.storedName, QByteArray("data/A.TXT"));
    }

    // A file a later update removes is not fetched for its earlier writer, and the removal is
    // made; one written again after its removal is fetched, and nothing is removed.
    void removalsFold_data()
    {
        QTest::addColumn<bool>("writtenAgain");
        QTest::newRow("removed at the end") << false;
        QTest::newRow("written again after its removal") << true;
    }
    void removalsFold()
    {
        QFETCH(bool, writtenAgain);
        const ChunkCutter::Parameters cutting;
        const auto withRemoval = [&](const FinalState::Update &plain, const QByteArray &path) {
            return FinalState::Update{
                plain.index,
                ArchiveIndex(plain.archive.archiveSize(), plain.archive.archiveHash(),
                             plain.archive.entries(), cutting,
                             {{path, {QByteArray(32, 'c')}}})};
        };
        QList<FinalState::Update> updates = {update(0, {"maps/old.map", "a.txt"}),
                                             withRemoval(update(1, {"b.txt"}), "Maps/Old.map")};
        if (writtenAgain)
            updates.append(update(2, {"maps/old.map"}));
        QString why;
        const auto state = FinalState::fold(updates, &why);
        QVERIFY2(state, qPrintable(why));
        QStringList fetched;
        for (const FinalState::Piece &piece : state->pieces())
            fetched << QString::fromLatin1(piece.entry.storedName) +
                           QStringLiteral("@%1").arg(piece.update);
        const QStringList expected =
            QString::fromLatin1(writtenAgain ? "a.txt@0 b.txt@1 maps/old.map@2" : "a.txt@0 b.txt@1")
                .split(u' ');
        QCOMPARE(fetched, expected);
        QCOMPARE(state->removals().size(), writtenAgain ? 0 : 1);
        QCOMPARE(state->removalsByUpdate().value(1).size(), 1);
    }
};

QTEST_MAIN(TestFinalState)
#include "test_finalstate.moc"
