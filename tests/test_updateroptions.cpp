/*
 * Checks how the updater's command line is understood, both by calling the parser directly and by
 * starting the built executable with the same words. One table holds the arguments with the
 * action, exit code and output expected of them. Running the updater and repairing are checked
 * through the parser alone.
 */
#include "support/ToolRun.h"
#include "update/UpdaterOptions.h"

#include <QTest>

using Action = UpdaterOptions::Action;
// Needed before the enum can be a test column; the macro has to stand outside every namespace and
// ahead of the first such use.
Q_DECLARE_METATYPE(UpdaterOptions::Action)

namespace {

const QString kUpdater = QString::fromUtf8(SORAVELLER_EXE);

} // namespace

class TestUpdaterOptions : public QObject
{
    Q_OBJECT

private slots:
    // The real executable: each answer comes before any window, and an unknown word is refused,
    // never passed over on the way to a real check.
    void answersWithoutAWindow_data();
    void answersWithoutAWindow();
    void noArgumentsRunTheUpdater();
};

void TestUpdaterOptions::answersWithoutAWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // from its start
    QTest::addColumn<QByteArray>("err");

    // Empty expectations match whatever is printed, so this row rests on the action and the exit
    // code.
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << Action::Version << 0
                               << QByteArray() << QByteArray();
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << Action::Help << 0
                            << QByteArray("Usage: soraveller") << QByteArray();
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << Action::Help << 0
                        << QByteArray("Usage: soraveller") << QByteArray();
    // Refusal prints the usage to the error stream and ends with 2, while asking for help prints
    // it to standard output and ends with 0.
    QTest::newRow("an unknown option")
        << QStringList{QStringLiteral("--server=http://h/au/")} << Action::Refuse << 2
        << QByteArray() << QByteArray("Usage: soraveller");
    // A valid first word does not win: the whole list is refused.
    QTest::newRow("a word after --version")
        << QStringList{QStringLiteral("--version"), QStringLiteral("now")} << Action::Refuse << 2
        << QByteArray() << QByteArray("Usage: soraveller");
}
void TestUpdaterOptions::answersWithoutAWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QCOMPARE(UpdaterOptions::parse(arguments), action);
    const ToolRun run = ToolRun::run(kUpdater, arguments, 20);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.out.startsWith(out), run.out.constData());
    QVERIFY2(run.err.contains(err), run.err.constData());
}

void TestUpdaterOptions::noArgumentsRunTheUpdater()
{
    QCOMPARE(UpdaterOptions::parse({}), Action::Update);
    QCOMPARE(UpdaterOptions::parse({QStringLiteral("--repair")}), Action::Repair);
    // Even a known option is refused when repeated.
    QCOMPARE(UpdaterOptions::parse({QStringLiteral("--repair"), QStringLiteral("--repair")}),
             Action::Refuse);
}

QTEST_GUILESS_MAIN(TestUpdaterOptions)
#include "test_updateroptions.moc"
