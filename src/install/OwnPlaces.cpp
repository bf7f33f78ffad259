#include "install/OwnPlaces.h"

#include "install/OwnFiles.h"
#include "util/CounterFile.h"
#include "util/FileEventLog.h"
#include "util/FolderNames.h"
#include "util/InstanceLock.h"

namespace {

// What a name comes to once the file system has matched it: case and normal form aside, and
// Windows' reading of it, which drops trailing dots and spaces and takes "name:stream" for a part
// of the file "name".
QString matched(QString name)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        name.truncate(colon);
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return FolderNames::key(name);
}

bool isOneOf(const QString &key, const QStringList &names)
{
    for (const QString &name : names)
        if (key == matched(name))
            return true;
    return false;
}

bool isTopLevelName(const QString &key)
{
    return isOneOf(key, OwnFiles::fixedTopNames()) ||
           OwnFiles::downloadIndex(key, Qt::CaseInsensitive).has_value();
}

} // namespace

namespace OwnPlaces {

bool isOwn(const QStringList &path, bool folder)
{
    for (const QString &component : path)
        if (OwnFiles::isAnywhereName(component) || OwnFiles::isAnywhereName(matched(component)))
            return true;
    if (path.isEmpty())
        return false;
    const QString first = matched(path.first());
    if (isTopLevelName(first))
        return true;
    if (first != matched(OwnFiles::counterFolder()))
        return false;
    if (path.size() == 1)
        return !folder;
    return isOneOf(matched(path[1]), OwnFiles::counterFolderNames());
}

QStringList updaterFiles()
{
    // The settings file is read by the update room, which this one cannot include.
    return {QStringLiteral("soraveller"), QStringLiteral("soraveller.exe"),
            QStringLiteral("updater.ini")};
}

bool isUpdaterFile(const QStringList &path)
{
    return path.size() == 1 && isOneOf(matched(path.first()), updaterFiles());
}

QList<Place> standing()
{
    QList<Place> places;
    for (const QString &name : updaterFiles())
        places.append({name, false});
    return places + QList<Place>{
            {CounterFile::folderName() + QLatin1Char('/') + CounterFile::fileName(), false},
            {FileEventLog::fileName(), false},
            {InstanceLock::fileName(), false}};
}

} // namespace OwnPlaces
