#include "update/LaterUpdates.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

QStringList LaterUpdates::removeBeyond(const QString &folder, double index)
{
    static const QRegularExpression later(
        QStringLiteral("^ACTUALIZACION(\\d+)\\.zip(\\.part(\\.validator)?|\\.minisig)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QDir dir(folder);
    QStringList removed;
    // Links too, as links: the name is ours, whatever it leads to stays.
    for (const QString &name :
         dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = later.match(name);
        if (match.hasMatch() && match.captured(1).toDouble() > index &&
            QFile::remove(dir.filePath(name)))
            removed.append(name);
    }
    return removed;
}
