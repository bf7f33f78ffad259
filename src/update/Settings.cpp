#include "update/Settings.h"

#include <QDir>
#include <QSettings>

Settings Settings::compiledDefaults()
{
    return {QString::fromUtf8(SORAVELLER_DEFAULT_SERVER_BASE),
            QString::fromUtf8(SORAVELLER_DEFAULT_PUBLIC_KEY)};
}

Settings Settings::load(const QString &applicationFolder)
{
    Settings settings = compiledDefaults();
    const QSettings ini(QDir(applicationFolder).filePath(QStringLiteral("updater.ini")),
                        QSettings::IniFormat);
    const auto read = [&ini](const QString &key, QString &target) {
        const QString value = ini.value(key).toString().trimmed();
        if (!value.isEmpty())
            target = value;
    };
    read(QStringLiteral("UpdateServerBase"), settings.updateServerBase);
    read(QStringLiteral("PublicKey"), settings.publicKey);
    // Bytes, as a whole positive number; anything else keeps the default rather than lifting
    // the bound.
    bool whole = false;
    const qint64 most = ini.value(QStringLiteral("MaxArchiveSize")).toString().trimmed().toLongLong(&whole);
    if (whole && most > 0)
        settings.maxArchiveSize = most;
    return settings;
}
