#include "RefusalWords.h"
#include "util/Outcome.h"
#include "util/PlayerWords.h"

#include <QSet>
#include <QTest>

Q_DECLARE_METATYPE(Reason)

// Every refusal travels as a code: the player's sentence and the operator's English are each
// looked up by it. A reason added to the enum without its sentence or its English row is caught
// here, not by the first player or operator who meets it.
class TestReasons : public QObject
{
    Q_OBJECT

private slots:
    void everyReasonIsWorded_data()
    {
        QTest::addColumn<Reason>("reason");
        for (int value = int(Reason::None) + 1; value < int(Reason::Count); ++value)
            QTest::addRow("reason %d", value) << Reason(value);
    }

    void everyReasonIsWorded()
    {
        QFETCH(Reason, reason);
        QVERIFY(
            !PlayerWords::reason(reason, {QStringLiteral("a.txt"), QStringLiteral("7")}).isEmpty());
        QVERIFY(!RefusalWords::english(reason).isEmpty());
    }

    // Two reasons that read the same to the player would be one refusal told apart by nothing
    // the player or a log reader can see: a case left falling through to another's sentence.
    void noTwoReasonsReadAlike()
    {
        const QStringList details{QStringLiteral("a.txt"), QStringLiteral("7")};
        QSet<QString> seen;
        for (int value = int(Reason::None) + 1; value < int(Reason::Count); ++value) {
            const QString sentence = PlayerWords::reason(Reason(value), details);
            QVERIFY2(!seen.contains(sentence), qPrintable(sentence));
            seen.insert(sentence);
        }
        QVERIFY(PlayerWords::reason(Reason::None, details).isEmpty());
    }

    // The operator's English comes from the code and the details alone: a message that says
    // something else entirely does not change it, and is quoted as the player's words.
    void englishFollowsTheCode_data()
    {
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QString>("english");
        QTest::newRow("an entry named first")
            << Reason::Link << QStringList{QStringLiteral("maps/a.lnk")}
            << QStringLiteral("entry \"maps/a.lnk\" is a link");
        QTest::newRow("the entry, not the character after it")
            << Reason::ForbiddenCharacter
            << QStringList{QStringLiteral("a?.txt"), QStringLiteral("?")}
            << QStringLiteral("entry \"a?.txt\" has a character in its name that Windows does "
                              "not allow");
        QTest::newRow("the archive, whatever its reader said")
            << Reason::NotACompleteZip << QStringList{QStringLiteral("es un enlace")}
            << QStringLiteral(": it is not a complete ZIP");
        QTest::newRow("no reason: the updater's refusal in general")
            << Reason::None << QStringList()
            << QStringLiteral(": the updater refuses it: make the archive again");
    }

    void englishFollowsTheCode()
    {
        QFETCH(Reason, reason);
        QFETCH(QStringList, details);
        QFETCH(QString, english);
        Outcome refusal = Outcome::failure(ErrorKind::Archive, QStringLiteral("está cifrada"));
        refusal.reason = reason;
        refusal.details = details;
        // No file at the path: only the refusal speaks, not the file's first bytes.
        const QString told = RefusalWords::explain(QStringLiteral("missing.zip"), refusal);
        QVERIFY2(told.contains(english), qPrintable(told));
        QVERIFY2(!told.contains(QStringLiteral("encrypted")), qPrintable(told));
        QVERIFY2(told.endsWith(QStringLiteral("Players would see \"está cifrada\"")),
                 qPrintable(told));
    }
};

QTEST_GUILESS_MAIN(TestReasons)
#include "test_reasons.moc"
