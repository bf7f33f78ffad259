#pragma once

#include <QByteArray>
#include <QString>

// The signed indices a run has fetched and verified, held in a folder of the counter's. A later
// run (a repair, a catch-up resumed) asks the server only for an index's signature: when that
// verifies the held copy, the copy is the index, and the megabytes of a large file's chunk list
// are not sent again; when it does not (the operator published the index anew, or the copy was
// damaged), the index is fetched and held in its place. A held copy is never trusted on its own.
namespace HeldIndices {

// The folder's name inside the counter's folder.
QString folderName();
QString folder(const QString &root);

// The copy held for the index of that name; empty when there is none, it is larger than
// maxBytes, or it is not a plain file of the program's own folder.
QByteArray read(const QString &root, const QString &name, qint64 maxBytes);
// Holds body as that index's copy, replacing the one before; nothing when the counter's folder
// is not the program's own (a link). Holding is a saving, never a need: a failure is silent.
void keep(const QString &root, const QString &name, const QByteArray &body);

} // namespace HeldIndices
