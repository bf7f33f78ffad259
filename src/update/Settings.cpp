#include "update/Settings.h"

#include "transfer/signature/Minisign.h"
#include "util/EventLog.h"
#include "util/Version.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

// An operator's file is a few lines; this only bounds what a damaged or hostile one costs.
constexpr qint64 kIniBytes = qint64(1) << 20;

// The lines of updater.ini that are read: the first kIniBytes, less a last line cut by that
// bound (a value cut short would be taken as another value). Beyond says what was left unread.
QList<QByteArray> iniLines(const QString &iniPath, QString *beyond)
{
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A little more than the bound, to name the line it cuts.
    QByteArray text = file.read(kIniBytes + 64);
    if (text.size() <= kIniBytes)
        return text.split('\n');
    const qsizetype lastEnd = text.lastIndexOf('\n', kIniBytes - 1);
    QByteArray cut = text.mid(lastEnd + 1, 40);
    cut.truncate(cut.contains('\n') ? cut.indexOf('\n') : cut.size());
    text.truncate(lastEnd + 1);
    QList<QByteArray> lines = text.split('\n');
    *beyond = QStringLiteral("updater.ini holds %1 bytes; beyond its first %2 nothing is read, "
                             "from line %3 on (\"%4\")")
                  .arg(file.size())
                  .arg(text.size())
                  .arg(lines.size())
                  .arg(QString::fromUtf8(cut));
    return lines;
}

// A value as the operator wrote it. QSettings would read a comma as a list separator and hand
// back nothing, so the lines are read raw: the top level (or [General]), the key in any case
// (as Windows reads INI files), a trailing "; comment" and surrounding quotes dropped; the last
// line naming the key wins.
QString rawValue(const QList<QByteArray> &lines, QStringView key)
{
    QString section;
    QString found;
    for (const QByteArray &rawLine : lines) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            section = line.mid(1, line.indexOf(u']') - 1).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || (!section.isEmpty() && section.compare(u"General", Qt::CaseInsensitive)))
            continue;
        if (line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString value = line.mid(equals + 1);
        static const QRegularExpression comment(QStringLiteral("(^|\\s);.*$"));
        value.remove(comment);
        value = value.trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2).trimmed();
        found = value;
    }
    return found;
}

// A user and password are never logged, not even in an address that is refused.
QString withoutUserInfo(const QString &text)
{
    const qsizetype slashes = text.indexOf(QStringLiteral("//"));
    const qsizetype start = slashes >= 0 ? slashes + 2 : 0;
    const qsizetype end = text.indexOf(u'/', start);
    const qsizetype at = text.lastIndexOf(u'@', end < 0 ? -1 : end);
    return at < start ? text : text.left(start) + text.mid(at + 1);
}

// An http or https address whose path ends in "/", so that file names can be appended; anything
// else is no server at all, and refused says why.
QString normalisedBase(const QString &base, QString *refused)
{
    if (base.isEmpty())
        return {};
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString quoted = u'"' + withoutUserInfo(base) + u'"';
    if (!url.isValid() || (scheme != u"http" && scheme != u"https")) {
        *refused = quoted + QStringLiteral(" is not an http:// or https:// address");
        return {};
    }
    if (url.host().isEmpty()) {
        *refused = quoted + QStringLiteral(" names no host");
        return {};
    }
    return base.endsWith(u'/') ? base : base + u'/';
}

} // namespace

QString Settings::describe() const
{
    int words = 0;
    const QList<Minisign::PublicKey> keys = Minisign::parsePublicKeys(publicKey.toUtf8(), &words);
    QStringList ids;
    for (const Minisign::PublicKey &key : keys)
        ids << Minisign::keyIdText(key.keyId);
    QString keyText =
        keys.isEmpty()
            ? (publicKey.trimmed().isEmpty() ? QStringLiteral("(none)")
                                             : QStringLiteral("(malformed)"))
            : (ids.size() == 1 ? QStringLiteral("key id ") : QStringLiteral("key ids ")) +
                  ids.join(QStringLiteral(", "));
    if (!keys.isEmpty() && words > keys.size())
        keyText += QStringLiteral(" (%1 other word(s) not a key)").arg(words - keys.size());
    return QStringLiteral("soraveller %1; UpdateServerBase %2; PublicKey %3; MaxArchiveSize %4")
               .arg(QString::fromLatin1(SoravellerVersion),
                    !updateServerBase.isEmpty() ? EventLog::address(QUrl(updateServerBase))
                    : refusedBase.isEmpty()     ? QStringLiteral("(none)")
                                                : QStringLiteral("(none: %1)").arg(refusedBase),
                    keyText)
               .arg(maxArchiveSize) +
           (unreadIni.isEmpty() ? QString() : QStringLiteral("; ") + unreadIni);
}

Settings Settings::compiledDefaults()
{
    Settings defaults;
    defaults.updateServerBase = QString::fromUtf8(SORAVELLER_DEFAULT_SERVER_BASE);
    defaults.publicKey = QString::fromUtf8(SORAVELLER_DEFAULT_PUBLIC_KEY);
    return defaults;
}

Settings Settings::load(const QString &applicationFolder)
{
    Settings settings = compiledDefaults();
    const QList<QByteArray> lines = iniLines(
        QDir(applicationFolder).filePath(QStringLiteral("updater.ini")), &settings.unreadIni);
    if (const QString base = rawValue(lines, u"UpdateServerBase"); !base.isEmpty())
        settings.updateServerBase = base;
    settings.updateServerBase = normalisedBase(settings.updateServerBase, &settings.refusedBase);
    if (const QString key = rawValue(lines, u"PublicKey"); !key.isEmpty())
        settings.publicKey = key;
    // Bytes, as a whole positive number; anything else keeps the default rather than lifting
    // the bound.
    bool whole = false;
    const qint64 most = rawValue(lines, u"MaxArchiveSize").toLongLong(&whole);
    if (whole && most > 0)
        settings.maxArchiveSize = most;
    return settings;
}
