/*
 * Turns text into a number and back whatever the player's locale: numericValue collects the
 * leading characters that form a number and hands them to the C locale's parser, while
 * textOfNumber writes plain digits.
 */
#include "util/NumericText.h"

#include <QLocale>

#include <cmath>

namespace {

bool skipped(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

} // namespace

double numericValue(QStringView text)
{
    QString number;
    bool signSeen = false;
    bool digitsSeen = false;
    bool pointSeen = false;
    for (const QChar c : text) {
        if (skipped(c))
            continue;
        // A sign counts only at the front: "5-3" stops at the minus and gives 5.
        if (!signSeen && !digitsSeen && !pointSeen && (c == u'-' || c == u'+')) {
            signSeen = true;
            number.append(c);
        } else if (c >= u'0' && c <= u'9') {
            digitsSeen = true;
            number.append(c);
        } else if (c == u'.' && !pointSeen) {
            pointSeen = true;
            number.append(c);
        } else {
            break;
        }
    }
    if (number.isEmpty() || number == u"-" || number == u"+" || number == u"." ||
        number == u"-." || number == u"+.")
        return 0.0;
    if (number.endsWith(u'.'))
        number.chop(1);
    bool ok = false;
    const double value = QLocale::c().toDouble(number, &ok);
    return ok ? value : 0.0;
}

QString textOfNumber(double value)
{
    if (std::isnan(value) || std::isinf(value))
        return QStringLiteral("0");
    if (value == std::floor(value)) {
        // Below 9.0e15 whole doubles are exact and fit qint64; the cast also turns -0.0 into "0".
        if (std::fabs(value) < 9.0e15)
            return QString::number(static_cast<qint64>(value));
        return QString::number(value, 'f', 0);
    }
    // 2.5 becomes "2.500000", then "2.5".
    QString text = QString::number(value, 'f', 6);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}
