#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the program keeps on the disk only for a moment (the temporaries of an install being
// written, and the folders made for them), to be taken away when the program is ended at once,
// as when the player closes the window in the middle of an install. Safe from any thread.
namespace AbruptEnd {

// Runs make() and records paths (folders first, then files) as its result, with no end coming
// between the two, so that nothing made here escapes clear(). Nothing is run, and false comes
// back, once the end has begun.
bool make(const QStringList &paths, const std::function<bool()> &make);
// The path's fate is settled (placed under its final name, or removed): not the end's to remove.
void forget(const QString &path);
// Removes every recorded file, then every recorded folder left empty, newest first; from then on
// make() makes nothing. For the moment right before the process ends.
void clear();

} // namespace AbruptEnd
