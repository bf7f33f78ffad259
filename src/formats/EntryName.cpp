#include "formats/EntryName.h"


namespace {

// Matched by hand, not by a regular expression: this runs on the install's own thread, and under
// MinGW's thread runtime a thread that has matched one may fault as it ends.

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

// Devices, whatever the extension or case: "con.txt" opens the console, not a file. A device's
// name may be followed by blanks, then by a dot and anything.
bool isDeviceName(const QString &part)
{
    qsizetype end = -1;
    for (const char *device : {"CONIN$", "CONOUT$", "CON", "PRN", "AUX", "NUL"}) {
        const QLatin1String name(device);
        if (part.startsWith(name, Qt::CaseInsensitive)) {
            end = name.size();
            break;
        }
    }
    if (end < 0 && (part.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ||
                    part.startsWith(QLatin1String("LPT"), Qt::CaseInsensitive)) &&
        part.size() > 3) {
        const QChar digit = part[3];
        if ((digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0xB9) ||
            digit == QChar(0xB2) || digit == QChar(0xB3))
            end = 4;
    }
    if (end < 0)
        return false;
    while (end < part.size() && isBlank(part[end]))
        ++end;
    return end == part.size() || part[end] == QLatin1Char('.');
}

// A short name such as "MAPAS~1.DAT" may already stand for another, longer name. Its base, the
// "~" and the number included, holds at most eight characters: "Mapa~2023.dat" is a long name
// of its own.
bool isShortName(const QString &part)
{
    const qsizetype dot = part.indexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? part : part.left(dot);
    if (base.isEmpty() || base.size() > 8)
        return false;
    if (dot >= 0) {
        const QString extension = part.mid(dot + 1);
        if (extension.size() > 3 || extension.contains(QLatin1Char('.')))
            return false;
    }
    const qsizetype tilde = base.indexOf(QLatin1Char('~'));
    if (tilde < 0 || tilde > 6 || tilde + 1 == base.size())
        return false;
    for (qsizetype i = tilde + 1; i < base.size(); ++i)
        if (base[i] < QLatin1Char('0') || base[i] > QLatin1Char('9'))
            return false;
    return true;
}

// Why Windows cannot hold a component under its own name, or reads it as something else; None
// when it can. Checked on every system: an archive is installed by every player.
Reason windowsFault(const QString &part, QString *detail)
{
    if (isDeviceName(part))
        return Reason::DeviceName;
    if (part.contains(QLatin1Char(':')))
        return Reason::StreamName;
    for (const QChar c : part) {
        if (QStringLiteral("<>\"|?*").contains(c)) {
            *detail = QString(c);
            return Reason::ForbiddenCharacter;
        }
    }
    if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
        return Reason::TrailingDotOrSpace;
    if (isShortName(part))
        return Reason::ShortNameForm;
    return Reason::None;
}

bool hasDriveLetter(const QString &name)
{
    return name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].unicode() < 0x80 &&
           name[0].isLetter();
}

} // namespace

namespace EntryName {

bool isFolderItself(const QString &stored)
{
    QString name = stored;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String("."))
            return false;
    }
    return true;
}

QString join(const QString &parent, const QString &name)
{
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

Reason split(const QString &stored, QStringList *components, QString *detail)
{
    QString unused;
    QString &named = detail ? *detail : unused;
    named.clear();
    QString name = stored;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/')))
        return Reason::AbsolutePath;
    if (hasDriveLetter(name))
        return Reason::DriveLetter;
    if (name.toUtf8().size() > MaxNameBytes)
        return Reason::NameTooLong;
    QStringList parts;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return Reason::ClimbsOut;
        if (part.toUtf8().size() > MaxComponentBytes)
            return Reason::NameTooLong;
        for (const QChar c : part) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return Reason::ControlCharacters;
        }
        if (const Reason windows = windowsFault(part, &named); windows != Reason::None)
            return windows;
        parts.append(part);
    }
    if (parts.isEmpty())
        return Reason::NoName;
    *components = parts;
    return Reason::None;
}

} // namespace EntryName
