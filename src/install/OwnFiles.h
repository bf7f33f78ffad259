#pragma once

#include <QList>
#include <QString>

#include <optional>

// Every file the program itself makes in the game folder, who makes it, when, and when it goes.
// The names come from their owners; this is where they are all known together: an archive may
// write none of them (OwnPlaces), room is made only among them (LaterUpdates), and leftovers are
// removed only where their owner says.
namespace OwnFiles {

enum class Where {
    Top,       // beside the updater
    InCounter, // in the counter's folder (INIT)
    Anywhere,  // beside any file of the game
};

struct Entry
{
    QString name;    // the name, or its form ("<n>" for an update's index)
    QString owner;   // the unit that makes it
    Where where = Where::Top;
    QString made;    // when it appears
    QString removed; // when it goes
};

// The whole registry, in the order a reader of the folder meets them.
QList<Entry> all();

// Top-level names spelled exactly (the log, its rolled copy, the lock).
QList<QString> fixedTopNames();
// Names inside the counter's folder.
QList<QString> counterFolderNames();
// The folder that holds the counter.
QString counterFolder();
// Whether a name has the form of a file the program makes anywhere (the extraction's
// temporaries, what Windows sets aside while it replaces a running program).
bool isAnywhereName(const QString &name);

// The update whose download a name belongs to: its archive, .part, validator or signature, as
// the program spells them (the case aside when cs says so); nothing for any other name.
std::optional<qint64> downloadIndex(const QString &name, Qt::CaseSensitivity cs);

} // namespace OwnFiles
