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

// Makes the folder; false when it cannot be made.
bool make(const QString &root);
// Removes every file in the folder whose name is not in wanted (a part in flight among them).
void keepOnly(const QString &root, const QSet<QString> &wanted);
// Removes the folder and all it holds.
void removeAll(const QString &root);

} // namespace KeptSpans
