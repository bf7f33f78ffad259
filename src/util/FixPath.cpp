/*
 * Makes a folder path ready for a name; empty becomes one separator.
 */
#include "util/FixPath.h"

#include <QDir>

QString FixPath(const FileListBox &Flb)
{
    const QString path = Flb.Path();
    const QChar separator = QDir::separator();
    if (path.endsWith(separator))
        return path;
    return path + separator;
}
