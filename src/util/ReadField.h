#pragma once

#include <QString>

// Field POS (from 1) of Text, whose fields are separated by the Windows-1252 character SepASCII.
// A missing field, an empty one and any text over 32000 characters all give the empty text.
QString ReadField(qint16 POS, const QString &Text, qint16 SepASCII);
