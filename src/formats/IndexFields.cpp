/*
 * Reads and writes the fields of an index line. decimal, mode and name decode a field, encode the
 * value again and refuse it unless the same bytes come back; hex checks length and digits before
 * it decodes.
 */
#include "formats/IndexFields.h"

namespace {

// The bytes of a name that stand for themselves; every other byte is written %XX.
const QByteArray kNameKeeps = QByteArrayLiteral("/");

} // namespace

namespace IndexFields {

std::optional<qint64> decimal(const QByteArray &field, qint64 most)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    // toLongLong alone would take "007" or "+7"; both print back as "7" and are refused.
    if (!ok || value < 0 || value > most || QByteArray::number(value) != field)
        return std::nullopt;
    return value;
}

std::optional<QByteArray> hex(const QByteArray &field, int bytes)
{
    if (field.size() != 2 * bytes)
        return std::nullopt;
    // fromHex skips characters that are not hex digits and takes capitals, so both are ruled out
    // first.
    for (const char c : field) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    return QByteArray::fromHex(field);
}

std::optional<int> mode(const QByteArray &field, int noMode)
{
    if (field == "-")
        return noMode;
    bool ok = false;
    const int value = field.toInt(&ok, 8);
    // "0644" reads as 420, which prints as "644", so the leading zero is refused.
    if (!ok || value < 0 || value > 07777 || QByteArray::number(value, 8) != field)
        return std::nullopt;
    return value;
}

std::optional<QByteArray> name(const QByteArray &field)
{
    const QByteArray decoded = QByteArray::fromPercentEncoding(field);
    // "%41" decodes to "A", which encodes as plain "A": refused.
    if (decoded.isEmpty() || decoded.toPercentEncoding(kNameKeeps) != field)
        return std::nullopt;
    return decoded;
}

QByteArray modeText(int mode, int noMode)
{
    return mode == noMode ? QByteArray("-") : QByteArray::number(mode, 8);
}

QByteArray nameText(const QByteArray &name)
{
    return name.toPercentEncoding(kNameKeeps);
}

} // namespace IndexFields
