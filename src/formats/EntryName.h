#pragma once

#include "util/Outcome.h"

#include <QString>
#include <QStringList>

// How a name stored in an archive becomes a safe path below the extraction folder. Archives made
// on Windows separate folders with "\", so both separators count.
namespace EntryName {

// Limits that keep every path well inside what the system and libarchive handle; beyond
// PATH_MAX libarchive would change the whole process's current folder.
constexpr int MaxNameBytes = 1024;
constexpr int MaxComponentBytes = 240;

// The components of a stored name, or, when it is unsafe (absolute, with a drive letter, with a
// ".." component, over-long, with control characters, or empty) or a name Windows cannot hold
// as it stands (a device name such as CON or COM1, ":", a final dot or space, < > " | ? *, a
// short-name form such as NAME~1), why; Reason::None when it is safe. detail, when given, receives
// what the reason names beside the entry (the character Windows does not admit).
Reason split(const QString &stored, QStringList *components, QString *detail = nullptr);

// Whether a stored name names the extraction folder itself ("./", ".\\"), as tools that pack a
// folder's contents write it first.
bool isFolderItself(const QString &stored);

QString join(const QString &parent, const QString &name);

} // namespace EntryName
