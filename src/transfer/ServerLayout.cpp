/*
 * Builds the names and addresses of the files on an update server and reads the count it
 * publishes. countText() decodes the body for display or lenient reading, while strictCount()
 * accepts nothing but a plain number.
 */
#include "transfer/ServerLayout.h"

#include "util/Cp1252.h"
#include "util/NumericText.h"

namespace {

QByteArray withoutByteOrderMark(QByteArray body)
{
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    return body;
}

} // namespace

QString ServerLayout::countName()
{
    return QStringLiteral("Num.txt");
}

QString ServerLayout::archiveName(double index)
{
    return QStringLiteral("ACTUALIZACION") + textOfNumber(index) + QStringLiteral(".zip");
}

QString ServerLayout::signatureName(const QString &fileName)
{
    return fileName + QStringLiteral(".minisig");
}

QUrl ServerLayout::addressOf(const QString &base, const QString &fileName)
{
    // Plain concatenation: base has to end in "/" already.
    return QUrl(base + fileName);
}

QString ServerLayout::countText(QByteArray body)
{
    return Cp1252::decode(withoutByteOrderMark(std::move(body)));
}

std::optional<qint64> ServerLayout::strictCount(QByteArray body)
{
    body = withoutByteOrderMark(std::move(body));
    while (body.endsWith('\n') || body.endsWith('\r'))
        body.chop(1);
    bool ok = false;
    const qint64 count = body.toLongLong(&ok);
    // toLongLong() takes signs, so "+4" and "-0" are turned away here; "12\r\n" has lost its line
    // end and gives 12.
    if (!ok || count < 0 || body.isEmpty() || body.startsWith('+') || body.startsWith('-'))
        return std::nullopt;
    return count;
}
