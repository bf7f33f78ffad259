#pragma once

#include <QString>
#include <QStringList>

// Names in a folder matched as the system the game comes from matches them: without regard to
// case or Unicode normal form, so that "Init" and "INIT" are one folder.
class FolderNames
{
public:
    // What two names that stand for the same file have in common.
    static QString key(const QString &name);
    // Of the names that match name (all with its key), the one to use: an exact match first,
    // else the first in code order, so that the choice never depends on a listing's order.
    static QString pick(const QString &name, const QStringList &matching);

    // Every name in folder that matches name.
    static QStringList matchesIn(const QString &folder, const QString &name);
    // The name under which folder holds name; name itself when nothing there matches. For the
    // program's own files in a folder copied from Windows.
    static QString spellingIn(const QString &folder, const QString &name);
};
