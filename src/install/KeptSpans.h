#pragma once

#include <QSet>
#include <QString>

// The spans a catch-up has fetched and verified, kept in a folder of the counter's so that a
// catch-up cut short resumes where it stopped. Each is named after its update and its place in
// that update's archive; one in flight carries ".part" until it is whole and verified.
namespace KeptSpans {

// The folder's name inside the counter's folder.
QString folderName();
// The folder under the game folder root.
QString folder(const QString &root);
QString nameOf(qint64 index, qint64 offset);

// Makes the folder, and the counter's folder above it, as real folders (a link at either
// place, or a file at the spans' place, goes first, never followed); false when that fails.
bool make(const QString &root);
// Removes whatever the folder holds that is not a plain file named in wanted (a part in flight
// among them), links and folders included.
void keepOnly(const QString &root, const QSet<QString> &wanted);
// Removes the folder and all it holds, never following a link in it or at its place; nothing
// when the counter's folder is itself a link.
void removeAll(const QString &root);

} // namespace KeptSpans
