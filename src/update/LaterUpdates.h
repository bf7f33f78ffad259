#pragma once

#include <QString>
#include <QStringList>

// What downloads of updates beyond the one in progress left in the game folder: their archives
// and unfinished .part files. They are only ever a head start, and give way to an earlier
// update that needs the room.
class LaterUpdates
{
public:
    // Removes every archive, .part and validator of an update numbered beyond index (counting
    // from 0, as the server names them), in any case the folder spells them; returns their names.
    static QStringList removeBeyond(const QString &folder, double index);
};
