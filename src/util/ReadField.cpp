/*
 * Counts separators in one pass and cuts out the requested field when its closing separator turns
 * up.
 */
#include "util/ReadField.h"

#include "util/Cp1252.h"

namespace {
constexpr qsizetype kMaxText = 32000;
}

QString ReadField(qint16 POS, const QString &Text, qint16 SepASCII)
{
    if (Text.size() > kMaxText)
        return QString();
    if (SepASCII < 0 || SepASCII > 255)
        return QString(); // names no character of the code page
    const QChar separator = Cp1252::charFor(SepASCII);

    int count = 0;
    qsizetype remembered = 0; // index just after the previous separator
    for (qsizetype i = 0; i < Text.size(); ++i) {
        if (Text.at(i) != separator)
            continue;
        ++count;
        if (count == POS)
            return Text.mid(remembered, i - remembered);
        remembered = i + 1;
    }
    // The last field has no closing separator: for "a-b" and POS 2 the loop ends with count 1,
    // remembered 2.
    if (POS == count + 1)
        return Text.mid(remembered);
    return QString();
}
