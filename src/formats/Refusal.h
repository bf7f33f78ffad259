#pragma once

#include "util/Outcome.h"

#include <QString>

// The reasons an archive is refused or cannot be placed, worded alike wherever they arise.
namespace Refusal {

// An entry's name as a reason shows it: long ones shortened.
inline QString shown(const QString &name)
{
    return name.size() > 80 ? name.left(77) + QStringLiteral("...") : name;
}

// The archive itself is not acceptable.
inline Outcome refused(const QString &why)
{
    return Outcome::failure(ErrorKind::Archive, why);
}

inline Outcome refusedEntry(const QString &name, const QString &what)
{
    return refused(QStringLiteral("La entrada «%1» %2").arg(shown(name), what));
}

// The archive is acceptable, but the folder does not let the entry be placed.
inline Outcome blocked(const QString &name, const QString &what)
{
    return Outcome::failure(ErrorKind::Disk,
                            QStringLiteral("La entrada «%1» %2").arg(shown(name), what));
}

// The disk has not the room the update needs, while it downloads or while it is installed.
inline Outcome noSpace()
{
    return Outcome::failure(ErrorKind::Disk,
                            QStringLiteral("No queda espacio en el disco para la actualizacion"));
}

// A download beside an install stops rather than take the room the install needs.
inline Outcome gaveWay()
{
    return Outcome::failure(ErrorKind::Disk,
                            QStringLiteral("Descarga detenida: la instalacion en curso necesita "
                                           "el espacio del disco"));
}

} // namespace Refusal
