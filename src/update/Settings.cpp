#include "update/Settings.h"

#include "transfer/signature/Minisign.h"
#include "util/EventLog.h"
#include "util/Version.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

namespace {

// The base as the operator wrote it. QSettings would read a comma as a list separator and hand
// back nothing, so this one line is read raw: the top level (or [General]), the key in any case
// (as Windows reads INI files), a trailing "; comment" and surrounding quotes dropped.
QString rawBase(const QString &iniPath)
{
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString section;
    QString found;
    for (const QByteArray &rawLine : file.read(64 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            section = line.mid(1, line.indexOf(u']') - 1).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || (!section.isEmpty() && section.compare(u"General", Qt::CaseInsensitive)))
            continue;
        if (line.left(equals).trimmed().compare(u"UpdateServerBase", Qt::CaseInsensitive) != 0)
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
    const auto key = Minisign::parsePublicKey(publicKey.trimmed().toUtf8());
    return QStringLiteral("soraveller %1; UpdateServerBase %2; PublicKey %3; MaxArchiveSize %4")
        .arg(QString::fromLatin1(SoravellerVersion),
             !updateServerBase.isEmpty() ? EventLog::address(QUrl(updateServerBase))
             : refusedBase.isEmpty()     ? QStringLiteral("(none)")
                                         : QStringLiteral("(none: %1)").arg(refusedBase),
             key ? QStringLiteral("key id ") + Minisign::keyIdText(key->keyId)
                 : (publicKey.isEmpty() ? QStringLiteral("(none)") : QStringLiteral("(malformed)")))
        .arg(maxArchiveSize);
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
    const QString iniPath = QDir(applicationFolder).filePath(QStringLiteral("updater.ini"));
    const QSettings ini(iniPath, QSettings::IniFormat);
    const auto read = [&ini](const QString &key, QString &target) {
        const QString value = ini.value(key).toString().trimmed();
        if (!value.isEmpty())
            target = value;
    };
    if (const QString base = rawBase(iniPath); !base.isEmpty())
        settings.updateServerBase = base;
    settings.updateServerBase = normalisedBase(settings.updateServerBase, &settings.refusedBase);
    read(QStringLiteral("PublicKey"), settings.publicKey);
    // Bytes, as a whole positive number; anything else keeps the default rather than lifting
    // the bound.
    bool whole = false;
    const qint64 most =
        ini.value(QStringLiteral("MaxArchiveSize")).toString().trimmed().toLongLong(&whole);
    if (whole && most > 0)
        settings.maxArchiveSize = most;
    return settings;
}
