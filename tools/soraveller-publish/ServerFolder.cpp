#include "ServerFolder.h"

#include "transfer/ServerLayout.h"

#include <QDir>
#include <QFile>

namespace ServerFolder {

Outcome readCount(const QString &folder, qint64 *count)
{
    const QString countName = ServerLayout::countName();
    QFile file(QDir(folder).filePath(countName));
    if (!file.exists()) {
        *count = 0;
        return Outcome::success();
    }
    if (!file.open(QIODevice::ReadOnly))
        return Outcome::failure(ErrorKind::Config,
                                QStringLiteral("cannot read %1: %2").arg(countName, file.errorString()));
    const auto read = ServerLayout::strictCount(file.read(64));
    if (!read)
        return Outcome::failure(ErrorKind::Config,
                                QStringLiteral("%1 does not hold a count").arg(countName));
    *count = *read;
    return Outcome::success();
}

} // namespace ServerFolder
