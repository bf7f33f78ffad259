/*
 * Reads a response's header list and works out how long a shared cache may repeat its copy.
 * value() is the lookup the others build on; httpDate() turns its text into a UTC time, and
 * sharedCacheLifetime() weighs Cache-Control, Expires and Last-Modified in that order.
 * countKeptTooLong() turns the resulting seconds into a sentence for the operator. The functions
 * keep no state, and the current time comes in as an argument.
 */
#include "ServedHeaders.h"

#include <QLocale>

namespace ServedHeaders {

namespace {

// The share of a response's age since it last changed that caches may take as its freshness
// when no header gives one (RFC 9111, 4.2.2).
constexpr qint64 kHeuristicDivisor = 10;

void say(QString *basis, const QString &text)
{
    if (basis)
        *basis = text;
}

// The number of a "name=value" directive, quotes allowed; nothing when it is not given or is not
// a number.
std::optional<qint64> seconds(const QList<QByteArray> &directives, const QByteArray &name)
{
    for (const QByteArray &directive : directives) {
        // A directive whose number is malformed or negative is passed over, so a later one of the
        // same name can still count: max-age=x, max-age=60 gives 60.
        if (!directive.startsWith(name + '='))
            continue;
        QByteArray text = directive.mid(name.size() + 1).trimmed();
        if (text.startsWith('"') && text.endsWith('"') && text.size() >= 2)
            text = text.mid(1, text.size() - 2);
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (ok && value >= 0)
            return value;
    }
    return std::nullopt;
}

} // namespace

QByteArray value(const Headers &headers, const QByteArray &name)
{
    QByteArray joined;
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Tested on the joined text, so leading headers with an empty value add no separator.
        if (!joined.isEmpty())
            joined += ", ";
        joined += header.second.trimmed();
    }
    return joined;
}

QByteArray strongValidator(const Headers &headers)
{
    const QByteArray etag = value(headers, "ETag");
    // A weak tag promises only equivalent content, not the same bytes, so it cannot guard joining
    // two halves of a file. Last-Modified takes its place, and with neither the result is empty.
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return value(headers, "Last-Modified");
}

QDateTime httpDate(const QByteArray &text)
{
    const qsizetype comma = text.indexOf(',');
    const QString rest = QString::fromLatin1(comma < 0 ? text : text.mid(comma + 1)).trimmed();
    QDateTime date = QLocale::c().toDateTime(rest, QStringLiteral("dd MMM yyyy HH:mm:ss 'GMT'"));
    // The literal GMT gives the parsed time no zone, so this relabels it as UTC without shifting
    // the clock; left as local time, ages measured against now would be off by the machine's
    // offset.
    date.setTimeSpec(Qt::UTC);
    return date;
}

std::optional<qint64> sharedCacheLifetime(const Headers &headers, const QDateTime &now,
                                          QString *basis)
{
    const QByteArray control = value(headers, "Cache-Control");
    QList<QByteArray> directives;
    for (const QByteArray &part : control.toLower().split(','))
        directives << part.trimmed();
    const QString controlText = QStringLiteral("Cache-Control: ") + QString::fromLatin1(control);
    // Each of these makes a shared cache ask the server before every answer, or not keep a copy.
    for (const char *stop : {"no-store", "no-cache", "private"}) {
        if (directives.contains(QByteArray(stop))) {
            say(basis, controlText);
            return 0;
        }
    }
    if (const auto shared = seconds(directives, "s-maxage")) {
        say(basis, controlText);
        return *shared;
    }
    if (const auto most = seconds(directives, "max-age")) {
        say(basis, controlText);
        return *most;
    }

    const QDateTime date = [&] {
        const QDateTime given = httpDate(value(headers, "Date"));
        return given.isValid() ? given : now;
    }();
    const QByteArray expires = value(headers, "Expires");
    if (!expires.isEmpty()) {
        say(basis, QStringLiteral("Expires: ") + QString::fromLatin1(expires));
        // A date that does not parse means already expired.
        const QDateTime until = httpDate(expires);
        return until.isValid() ? std::max<qint64>(0, date.secsTo(until)) : 0;
    }
    const QByteArray modified = value(headers, "Last-Modified");
    const QDateTime changed = httpDate(modified);
    if (changed.isValid()) {
        say(basis, QStringLiteral("no Cache-Control or Expires, Last-Modified: ") +
                       QString::fromLatin1(modified));
        // Modified 20 hours before Date: 72000 s / 10 = 7200 s, which countKeptTooLong() words as
        // 2 h. A change dated after the response gives 0.
        return std::max<qint64>(0, changed.secsTo(date) / kHeuristicDivisor);
    }
    return std::nullopt;
}

QString countKeptTooLong(const Headers &headers, const QDateTime &now)
{
    constexpr qint64 kFreshness = 5 * 60;
    QString basis;
    const auto lifetime = sharedCacheLifetime(headers, now, &basis);
    if (!lifetime || *lifetime <= kFreshness)
        return QString();
    // Whole units, rounded down: 7199 s reads as 119 min, 7200 s as 2 h.
    const QString kept = *lifetime >= 2 * 3600 ? QStringLiteral("%1 h").arg(*lifetime / 3600)
                                               : QStringLiteral("%1 min").arg(*lifetime / 60);
    return QStringLiteral("caches may keep it for %1 (%2), and players would not see a new update "
                          "for as long; serve it with Cache-Control: no-cache")
        .arg(kept, basis);
}

} // namespace ServedHeaders
