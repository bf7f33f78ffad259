/*
 * Converts between UTF-16 text and Windows-1252, one byte per code unit. Both directions rest on
 * charFor(): decode() calls it for each byte, and encode() searches its results for 0x80 to 0x9F,
 * so they cannot disagree.
 */
#include "util/Cp1252.h"

namespace {

// 0x80..0x9F differ from Latin-1; 0 marks the five undefined codes.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

namespace Cp1252 {

QChar charFor(int code)
{
    if (code < 0 || code > 255)
        return QChar();
    if (code >= 0x80 && code <= 0x9F) {
        // Windows maps the undefined codes to the C1 control of the same value.
        const char16_t c = kHigh[code - 0x80];
        return QChar(c ? c : char16_t(code));
    }
    return QChar(char16_t(code));
}

QString decode(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    // Where char is signed, byte 0x80 would arrive as -128 and give a null QChar without the cast.
    for (const char b : bytes)
        out.append(charFor(static_cast<unsigned char>(b)));
    return out;
}

QByteArray encode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        char b = '?';
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            b = char(u);
        } else {
            // U+20AC matches at i = 0 and becomes 0x80. A character outside the BMP is two
            // surrogates, hence two '?'.
            for (int i = 0; i < 32; ++i) {
                if (charFor(0x80 + i).unicode() == u) {
                    b = char(0x80 + i);
                    break;
                }
            }
        }
        out.append(b);
    }
    return out;
}

} // namespace Cp1252
