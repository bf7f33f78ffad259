#include "update/Settings.h"

#include "formats/Minisign.h"
#include "source/UpdateSource.h"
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
    // The cut line is named by its key alone: its value may be an address with a password.
    const QByteArray cut = text.mid(lastEnd + 1);
    const qsizetype equals = cut.indexOf('=');
    const qsizetype lineEnd = cut.indexOf('\n');
    const QByteArray cutKey =
        equals >= 0 && (lineEnd < 0 || equals < lineEnd) ? cut.left(equals).trimmed().left(40)
                                                         : QByteArray();
    text.truncate(lastEnd + 1);
    QList<QByteArray> lines = text.split('\n');
    *beyond = QStringLiteral("updater.ini holds %1 bytes; beyond its first %2 nothing is read, "
                             "from line %3 on")
                  .arg(file.size())
                  .arg(text.size())
                  .arg(lines.size()) +
              (cutKey.isEmpty() ? QString()
                                : QStringLiteral(" (key \"%1\")").arg(QString::fromUtf8(cutKey)));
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

} // namespace

SourceConfig Settings::source() const
{
    return {bases, publicKey, maxArchiveSize};
}

QString Settings::describe() const
{
    QStringList shown;
    for (const QString &base : bases)
        shown << EventLog::address(QUrl(base));
    // A base left out beside good ones is named too: the operator meant it to be tried.
    if (!shown.isEmpty() && !refusedBase.isEmpty())
        shown << QStringLiteral("(left out: %1)").arg(refusedBase);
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
                    !shown.isEmpty()        ? shown.join(u' ')
                    : refusedBase.isEmpty() ? QStringLiteral("(none)")
                                            : QStringLiteral("(none: %1)").arg(refusedBase),
                    keyText)
               .arg(maxArchiveSize) +
           (unreadIni.isEmpty() ? QString() : QStringLiteral("; ") + unreadIni);
}

Settings Settings::compiledDefaults()
{
    Settings defaults;
    defaults.bases = UpdateSource::parseBases(QString::fromUtf8(SORAVELLER_DEFAULT_SERVER_BASE),
                                              &defaults.refusedBase);
    defaults.publicKey = QString::fromUtf8(SORAVELLER_DEFAULT_PUBLIC_KEY);
    return defaults;
}

std::optional<QByteArray> Settings::fileState(const QString &applicationFolder)
{
    QFile file(QDir(applicationFolder).filePath(QStringLiteral("updater.ini")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(kIniBytes + 64);
}

Settings Settings::load(const QString &applicationFolder)
{
    Settings settings = compiledDefaults();
    const QList<QByteArray> lines = iniLines(
        QDir(applicationFolder).filePath(QStringLiteral("updater.ini")), &settings.unreadIni);
    if (const QString base = rawValue(lines, u"UpdateServerBase"); !base.isEmpty()) {
        settings.refusedBase.clear();
        settings.bases = UpdateSource::parseBases(base, &settings.refusedBase);
    }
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
