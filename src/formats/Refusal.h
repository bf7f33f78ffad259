#pragma once

#include "util/Outcome.h"
#include "util/PlayerWords.h"

#include <QString>
#include <QStringList>

// The reasons an archive is refused or cannot be placed, as codes with what they name; the
// player's sentence is filled in from PlayerWords as the outcome is made, so that it reads alike
// wherever the refusal arises.
namespace Refusal {

// An entry's name as a reason shows it: long ones shortened.
inline QString shown(const QString &name)
{
    return name.size() > 80 ? name.left(77) + QStringLiteral("...") : name;
}

inline Outcome because(ErrorKind kind, Reason reason, QStringList details = {})
{
    Outcome outcome = Outcome::failure(kind, PlayerWords::reason(reason, details));
    outcome.reason = reason;
    outcome.details = std::move(details);
    return outcome;
}

// The archive itself is not acceptable.
inline Outcome refused(Reason reason, QStringList details = {})
{
    return because(ErrorKind::Archive, reason, std::move(details));
}

inline Outcome refusedEntry(Reason reason, const QString &name, const QStringList &more = {})
{
    return refused(reason, QStringList{shown(name)} + more);
}

// The archive is acceptable, but the folder does not let the entry be placed.
inline Outcome blocked(Reason reason, const QString &name, const QStringList &more = {})
{
    return because(ErrorKind::Disk, reason, QStringList{shown(name)} + more);
}

// The disk has not the room the update needs, while it downloads or while it is installed.
inline Outcome noSpace()
{
    return because(ErrorKind::Disk, Reason::NoSpace);
}

// A download beside an install stops rather than take the room the install needs.
inline Outcome gaveWay()
{
    return because(ErrorKind::Disk, Reason::GaveWay);
}

} // namespace Refusal
