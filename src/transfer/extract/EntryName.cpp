#include "transfer/extract/EntryName.h"

#include <QRegularExpression>

namespace {

// Why Windows cannot hold a component under its own name, or reads it as something else; empty
// when it can. Checked on every system: an archive is installed by every player.
QString windowsFault(const QString &part)
{
    // Devices, whatever the extension or case: "con.txt" opens the console, not a file.
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[0-9\\x{B9}\\x{B2}\\x{B3}]|"
                       "LPT[0-9\\x{B9}\\x{B2}\\x{B3}])"
                       "\\s*(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    // A short name such as "MAPAS~1.DAT" may already stand for another, longer name. Its base,
    // the "~" and the number included, holds at most eight characters: "Mapa~2023.dat" is a long
    // name of its own.
    static const QRegularExpression shortName(
        QStringLiteral("^(?=[^.]{1,8}(\\.|$))[^.~]{0,6}~[0-9]+(\\.[^.]{0,3})?$"));
    if (device.match(part).hasMatch())
        return QStringLiteral("tiene un nombre que Windows reserva a un dispositivo.");
    if (part.contains(QLatin1Char(':')))
        return QStringLiteral("lleva \":\" en el nombre, que Windows lee como otro flujo de datos.");
    for (const QChar c : part) {
        if (QStringLiteral("<>\"|?*").contains(c))
            return QStringLiteral("lleva \"%1\" en el nombre, que Windows no admite.").arg(c);
    }
    if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
        return QStringLiteral("acaba en punto o en espacio, que Windows quita del nombre.");
    if (shortName.match(part).hasMatch())
        return QStringLiteral("tiene la forma de un nombre corto de Windows, que puede ser otro archivo.");
    return QString();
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

QString split(const QString &stored, QStringList *components)
{
    QString name = stored;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/')))
        return QStringLiteral("tiene una ruta absoluta.");
    if (hasDriveLetter(name))
        return QStringLiteral("lleva una letra de unidad.");
    if (name.toUtf8().size() > MaxNameBytes)
        return QStringLiteral("tiene un nombre demasiado largo.");
    QStringList parts;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return QStringLiteral("sale de la carpeta con \"..\".");
        if (part.toUtf8().size() > MaxComponentBytes)
            return QStringLiteral("tiene un nombre demasiado largo.");
        for (const QChar c : part) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return QStringLiteral("tiene caracteres de control en el nombre.");
        }
        const QString windows = windowsFault(part);
        if (!windows.isEmpty())
            return windows;
        parts.append(part);
    }
    if (parts.isEmpty())
        return QStringLiteral("no tiene nombre.");
    *components = parts;
    return QString();
}

} // namespace EntryName
