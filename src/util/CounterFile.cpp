#include "util/CounterFile.h"

#include "util/AtomicFile.h"
#include "util/Cp1252.h"
#include "util/FolderNames.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A folder copied from Windows may hold "Init/actualizaciones.dat": the same counter there.
QString folderOf(const QString &applicationFolder)
{
    return QDir(applicationFolder)
        .filePath(FolderNames::spellingIn(applicationFolder, CounterFile::folderName()));
}

QString fileIn(const QString &counterFolder)
{
    return QDir(counterFolder)
        .filePath(FolderNames::spellingIn(counterFolder, CounterFile::fileName()));
}

} // namespace

namespace CounterFile {

QString folderName()
{
    return QStringLiteral("INIT");
}

QString fileName()
{
    return QStringLiteral("Actualizaciones.dat");
}

QString temporaryName()
{
    return AtomicFile::temporaryName(fileName());
}

QString folder(const QString &applicationFolder)
{
    return folderOf(applicationFolder);
}

bool folderIsOwn(const QString &applicationFolder)
{
    const QFileInfo info(folderOf(applicationFolder));
    return info.isDir() && !info.isSymLink() && !info.isJunction();
}

bool ensureFolder(const QString &applicationFolder)
{
    return Platform::ensureOwnFolder(folderOf(applicationFolder));
}

QString innerFolder(const QString &applicationFolder, const QString &name)
{
    const QString counterFolder = folderOf(applicationFolder);
    return QDir(counterFolder).filePath(FolderNames::spellingIn(counterFolder, name));
}

bool makeInnerFolder(const QString &applicationFolder, const QString &name)
{
    const QString path = innerFolder(applicationFolder, name);
    return Platform::ensureOwnFolder(path) ||
           (Platform::clearOwnPlace(path) && Platform::ensureOwnFolder(path));
}

QString path(const QString &applicationFolder)
{
    return QDir::toNativeSeparators(fileIn(folderOf(applicationFolder)));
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
    const QString counterFolder = folderOf(applicationFolder);
    QFile file;
    if (QFileInfo(counterFolder).isSymLink() ||
        !Platform::openOwnFile(file, fileIn(counterFolder), Platform::OwnFileAccess::Read))
        return std::nullopt;
    // A counter is a few bytes; a huge file is not ours to slurp whole.
    const QByteArray bytes = file.read(1 << 20);
    if (file.error() != QFile::NoError)
        return std::nullopt;
    return lastLineOf(bytes);
}

Outcome rewrite(const QString &applicationFolder, const QString &text)
{
    // Rewritten at the spelling that exists; INIT is made only when no spelling of it does. A
    // link at its place would put the counter outside the game folder.
    if (!ensureFolder(applicationFolder))
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("No se pudo crear la carpeta INIT"));
    return AtomicFile::write(fileIn(folderOf(applicationFolder)), Cp1252::encode(text));
}

} // namespace CounterFile
