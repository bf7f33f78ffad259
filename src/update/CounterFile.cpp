#include "update/CounterFile.h"

#include "util/AtomicFile.h"
#include "util/Cp1252.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace CounterFile {

QString path(const QString &applicationFolder)
{
    return QDir::toNativeSeparators(
        QDir(applicationFolder).filePath(QStringLiteral("INIT/Actualizaciones.dat")));
}

std::optional<QString> lastLineOf(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    qsizetype start = 0;
    qsizetype lastStart = 0;
    qsizetype lastEnd = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) != '\r')
            continue;
        lastStart = start;
        lastEnd = i;
        start = i + 1;
        if (start < bytes.size() && bytes.at(start) == '\n')
            ++start;
    }
    if (start < bytes.size()) { // a last line that the end of the file ends
        lastStart = start;
        lastEnd = bytes.size();
    }
    return Cp1252::decode(bytes.mid(lastStart, lastEnd - lastStart));
}

std::optional<QString> readLastLine(const QString &applicationFolder)
{
    // A counter reached through a link is not this installation's: it counts as missing, and
    // the next rewrite puts a real one in its place.
    const QDir folder(applicationFolder);
    QFile file;
    if (QFileInfo(folder.filePath(QStringLiteral("INIT"))).isSymLink() ||
        !Platform::openOwnFile(file, folder.filePath(QStringLiteral("INIT/Actualizaciones.dat")),
                               Platform::OwnFileAccess::Read))
        return std::nullopt;
    // A counter is a few bytes; a huge file is not ours to slurp whole.
    const QByteArray bytes = file.read(1 << 20);
    if (file.error() != QFile::NoError)
        return std::nullopt;
    return lastLineOf(bytes);
}

Outcome rewrite(const QString &applicationFolder, const QString &text)
{
    const QDir folder(applicationFolder);
    // A link at INIT's place would put the counter outside the game folder.
    if (!Platform::ensureOwnFolder(folder.filePath(QStringLiteral("INIT"))))
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("No se pudo crear la carpeta INIT"));
    return AtomicFile::write(folder.filePath(QStringLiteral("INIT/Actualizaciones.dat")),
                             Cp1252::encode(text));
}

} // namespace CounterFile
