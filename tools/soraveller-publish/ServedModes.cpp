/*
 * Chooses the permissions for published files from those of their folder, and words warnings about
 * modes that shut a web server out. apply() sets what forFolder() derives; unreadable() changes
 * nothing and only reports, with modeText() showing the bits as ls does. Both sides look at the
 * group and other bits, since the owner's say nothing about another user.
 */
#include "ServedModes.h"

#include <QDir>
#include <QFileInfo>

namespace ServedModes {

namespace {

constexpr QFileDevice::Permissions kOwner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Ten characters: the type, then owner, group and other; 0640 on a file gives -rw-r-----.
QString modeText(QFileDevice::Permissions p, bool folder)
{
    const auto bit = [&](QFileDevice::Permission flag, char c) {
        return p.testFlag(flag) ? QLatin1Char(c) : QLatin1Char('-');
    };
    QString text(folder ? QStringLiteral("d") : QStringLiteral("-"));
    text += bit(QFileDevice::ReadOwner, 'r');
    text += bit(QFileDevice::WriteOwner, 'w');
    text += bit(QFileDevice::ExeOwner, 'x');
    text += bit(QFileDevice::ReadGroup, 'r');
    text += bit(QFileDevice::WriteGroup, 'w');
    text += bit(QFileDevice::ExeGroup, 'x');
    text += bit(QFileDevice::ReadOther, 'r');
    text += bit(QFileDevice::WriteOther, 'w');
    text += bit(QFileDevice::ExeOther, 'x');
    return text;
}

} // namespace

QFileDevice::Permissions forFolder(const QString &folder)
{
    const QFileDevice::Permissions held = QFileInfo(folder).permissions();
    // Entering a folder takes its execute bit, so that bit tells whom it lets in. A folder of 0750
    // gives files 0640; 0755 gives 0644, and so does 0700, where neither bit is set.
    const bool groupOnly =
        held.testFlag(QFileDevice::ExeGroup) && !held.testFlag(QFileDevice::ExeOther);
    return kOwner | QFileDevice::ReadGroup |
           (groupOnly ? QFileDevice::Permissions()
                      : QFileDevice::Permissions(QFileDevice::ReadOther));
}

bool apply(const QString &path, const QString &folder)
{
    return QFile::setPermissions(path, forFolder(folder));
}

QStringList unreadable(const QString &folder, const QStringList &names)
{
    QStringList warnings;
    const QFileDevice::Permissions own = QFileInfo(folder).permissions();
    if (!own.testFlag(QFileDevice::ExeGroup) && !own.testFlag(QFileDevice::ExeOther))
        warnings << QStringLiteral("warning: %1: only its owner may enter it (%2): a web server "
                                   "that runs as another user answers 403 for every file, and "
                                   "players see no update; chmod 755 %1")
                        .arg(folder, modeText(own, true));
    for (const QString &name : names) {
        const QFileInfo file(QDir(folder).filePath(name));
        // A name that is not there has no mode to judge.
        if (!file.exists())
            continue;
        const QFileDevice::Permissions p = file.permissions();
        // Either bit is enough, since whether the server shares the group cannot be told from
        // here.
        if (p.testFlag(QFileDevice::ReadGroup) || p.testFlag(QFileDevice::ReadOther))
            continue;
        warnings << QStringLiteral("warning: %1: only its owner may read it (%2): a web server "
                                   "that runs as another user answers 403, and players see no "
                                   "update; chmod 644 %3")
                        .arg(name, modeText(p, false), file.filePath());
    }
    return warnings;
}

} // namespace ServedModes
