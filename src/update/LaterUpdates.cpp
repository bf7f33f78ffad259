#include "update/LaterUpdates.h"

#include "install/OwnFiles.h"

#include <QDir>
#include <QFile>

#include <functional>

namespace {

QStringList removeWhere(const QString &folder, const std::function<bool(double)> &numbered)
{
    const QDir dir(folder);
    QStringList removed;
    // Links too, as links: the name is ours, whatever it leads to stays. Only names the program
    // itself makes: a game file that merely looks like one (a leading zero) is the game's.
    for (const QString &name :
         dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const auto update = OwnFiles::downloadIndex(name, Qt::CaseInsensitive);
        if (update && numbered(double(*update)) && QFile::remove(dir.filePath(name)))
            removed.append(name);
    }
    return removed;
}

} // namespace

QStringList LaterUpdates::removeBeyond(const QString &folder, double index)
{
    return removeWhere(folder, [index](double update) { return update > index; });
}
