/*
 * Builds the server's file names and addresses, and reads numbers back out of names and count
 * files. Names are composed in one place and archiveIndex takes its pattern from archiveName, so
 * building and parsing stay in step. The two count readers share the byte-order mark removal but
 * differ after it: one decodes whatever text is there, the other accepts only a strict number.
 */
#include "source/ServerLayout.h"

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

std::optional<qint64> ServerLayout::archiveIndex(const QString &fileName, Qt::CaseSensitivity cs)
{
    // The name's two fixed parts, around the number of index 0.
    const QString sample = archiveName(0);
    // "ACTUALIZACION0.zip" splits at 13 into "ACTUALIZACION" and ".zip".
    const qsizetype at = sample.indexOf(u'0');
    const QString prefix = sample.left(at);
    const QString suffix = sample.mid(at + 1);
    if (!fileName.startsWith(prefix, cs) || !fileName.endsWith(suffix, cs))
        return std::nullopt;
    const QString digits =
        fileName.mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    bool ok = false;
    const qint64 index = digits.toLongLong(&ok);
    // Writing the number back must give the same text: "07" and "+7" both parse as 7 but come back
    // as "7", so they are refused. No digits at all fails the parse.
    if (!ok || index < 0 || QString::number(index) != digits)
        return std::nullopt;
    return index;
}

QString ServerLayout::signatureName(const QString &fileName)
{
    return fileName + QStringLiteral(".minisig");
}

QString ServerLayout::indexName(const QString &archiveName)
{
    return archiveName + QStringLiteral(".index");
}

QUrl ServerLayout::addressOf(const QString &base, const QString &fileName)
{
    return QUrl(base + fileName);
}

QString ServerLayout::countText(QByteArray body)
{
    return Cp1252::decode(withoutByteOrderMark(std::move(body)));
}

std::optional<qint64> ServerLayout::strictCount(QByteArray body)
{
    body = withoutByteOrderMark(std::move(body));
    // Strips every trailing line end, so "12\r\n" loses the \n, then the \r, and leaves "12".
    while (body.endsWith('\n') || body.endsWith('\r'))
        body.chop(1);
    bool ok = false;
    const qint64 count = body.toLongLong(&ok);
    // The signs are checked as text because "+7" and "-0" parse to numbers that are not negative.
    if (!ok || count < 0 || body.isEmpty() || body.startsWith('+') || body.startsWith('-'))
        return std::nullopt;
    return count;
}
