#include "transfer/extract/EntryName.h"

namespace {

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
        parts.append(part);
    }
    if (parts.isEmpty())
        return QStringLiteral("no tiene nombre.");
    *components = parts;
    return QString();
}

} // namespace EntryName
