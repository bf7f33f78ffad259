#pragma once

#include <QString>
#include <QStringView>

// The number a text begins with: optional sign, digits, optional "." and digits. Blanks, tabs and
// line feeds are skipped wherever they stand; anything else ends the number; no number gives 0.
double numericValue(QStringView text);

// A number as plain decimal digits with a leading "-" when negative and no leading blank.
// Fractions, which only a malformed server count can produce, keep their decimals.
QString textOfNumber(double value);
