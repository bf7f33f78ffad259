#pragma once

#include "util/Outcome.h"

#include <QString>

#include <optional>

// INIT/Actualizaciones.dat: how many updates this installation has installed.
namespace CounterFile {

// Where the counter stands: its folder under the application folder, and its name there.
QString folderName();
QString fileName();
// The temporary beside the counter through which it is rewritten.
QString temporaryName();

QString path(const QString &applicationFolder);
// The counter's folder under the application folder, at the spelling that stands there ("Init"
// in a folder copied from Windows), INIT when none does. Every place of the program's own under
// it is found under this spelling, so that one folder never becomes two.
QString folder(const QString &applicationFolder);
// Whether that folder stands as a real folder: not a link, not a junction, not a file. Nothing
// of the program's is read, written or removed through one that does not.
bool folderIsOwn(const QString &applicationFolder);
// Makes that folder a real one (a link at its place removed, never followed); false when it
// cannot be.
bool ensureFolder(const QString &applicationFolder);
// A folder of the program's inside that one, at the spelling that stands there.
QString innerFolder(const QString &applicationFolder, const QString &name);
// Makes it a real folder: whatever else stands at its place (a file, a link) goes first, never
// followed. The counter's folder must stand already; false when that fails.
bool makeInnerFolder(const QString &applicationFolder, const QString &name);

// The last line of the file (lines end at CR, an LF right after it goes with it), even when it
// is empty; nothing when the file has no bytes or cannot be read.
std::optional<QString> readLastLine(const QString &applicationFolder);
std::optional<QString> lastLineOf(const QByteArray &bytes);

// Replaces the file atomically with the text alone, creating INIT when it is missing.
Outcome rewrite(const QString &applicationFolder, const QString &text);

} // namespace CounterFile
