/*
 * Checks the two directions between text and double: numericValue reads a number from the front of
 * a text and drops what follows it, and textOfNumber writes one out. Text that does not begin with
 * a number gives 0, so a caller cannot tell it from a real zero.
 */
#include "util/NumericText.h"

#include <QTest>

class TestNumericText : public QObject
{
    Q_OBJECT

private slots:
    void value_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("digits then CR LF") << QStringLiteral("7\r\n") << 7.0;
        // Blanks are skipped even within the number, giving "-12.5", and the x ends it.
        QTest::newRow("blanks inside sign and digits") << QStringLiteral(" - 1 2.5x") << -12.5;
        QTest::newRow("point first") << QStringLiteral(".5") << 0.5;
        QTest::newRow("sign alone") << QStringLiteral("-") << 0.0;
        QTest::newRow("empty") << QString() << 0.0;
        QTest::newRow("no exponent form") << QStringLiteral("1e3") << 1.0;
        QTest::newRow("tab and line feed skipped") << QStringLiteral("\t\n3") << 3.0;
        QTest::newRow("leading zeros") << QStringLiteral("00012") << 12.0;
        // Unlike tab and line feed, a carriage return ends the reading, here before any digit.
        QTest::newRow("CR stops before digits") << QStringLiteral("\r7") << 0.0;
        QTest::newRow("no hex prefix") << QStringLiteral("0x1F") << 0.0;
        QTest::newRow("second point stops") << QStringLiteral("1.2.3") << 1.2;
        QTest::newRow("plus sign") << QStringLiteral("+4") << 4.0;
        QTest::newRow("html page") << QStringLiteral("<html>404</html>") << 0.0;
        QTest::newRow("point then nothing") << QStringLiteral("5.") << 5.0;
        QTest::newRow("comma is not a point") << QStringLiteral("2,5") << 2.0;
    }
    void value()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        // QCOMPARE allows doubles a tiny relative difference, but an expected 0 is matched by 0
        // alone.
        QCOMPARE(numericValue(text), expected);
    }

    void text_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("positive") << 7.0 << QStringLiteral("7");
        QTest::newRow("negative") << -2.0 << QStringLiteral("-2");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0");
        QTest::newRow("ten digits") << 1234567890.0 << QStringLiteral("1234567890");
        // 1e20 exceeds the largest unsigned 64-bit integer, about 1.8e19, so going through an
        // integer would lose it. The text must not fall back to exponent form either, since
        // numericValue would stop at the e and read 1.
        QTest::newRow("beyond 64 bits") << 1e20 << QStringLiteral("100000000000000000000");
        QTest::newRow("fraction") << 7.5 << QStringLiteral("7.5");
    }
    void text()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(textOfNumber(value), expected);
        QCOMPARE(numericValue(textOfNumber(value)), value); // a caption reads back as written
    }
};

QTEST_GUILESS_MAIN(TestNumericText)
#include "test_numerictext.moc"
