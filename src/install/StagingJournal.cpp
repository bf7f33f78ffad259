#include "install/StagingJournal.h"

#include "install/StagingNames.h"
#include "util/AtomicFile.h"
#include "util/CounterFile.h"
#include "util/FolderNames.h"
#include "util/Platform.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Far beyond the lines of the largest install; only bounds what a damaged journal costs.
constexpr qint64 kMostBytes = qint64(64) << 20;

constexpr char kTemporary = 'T';
constexpr char kFolder = 'D';
constexpr char kAside = 'A';

QString journalPath(const QString &root)
{
    const QString folder = CounterFile::folder(root);
    return QDir(folder).filePath(FolderNames::spellingIn(folder, StagingJournal::fileName()));
}

// A path the journal may name: below the root, in plain components, reached through no link.
bool isPlainBelow(const QString &root, const QString &relative)
{
    const QStringList parts = relative.split(u'/');
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.contains(u'\\'))
        return false;
    QString path = root;
    for (const QString &part : parts) {
        if (part.isEmpty() || part == u"." || part == u".." || part.contains(u':'))
            return false;
        path += u'/' + part;
        if (&part != &parts.last()) {
            const QFileInfo info(path);
            if (info.isSymLink() || info.isJunction() || !info.isDir())
                return false;
        }
    }
    return true;
}

QList<QPair<char, QString>> readLines(const QString &path)
{
    QFile file(path);
    QList<QPair<char, QString>> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.read(kMostBytes).split('\n'))
        if (line.size() > 2 && line[1] == ' ')
            lines.append({line[0], QString::fromUtf8(line.mid(2))});
    return lines;
}

} // namespace

StagingJournal::StagingJournal(QString root)
    : m_root(std::move(root)), m_path(journalPath(m_root))
{
}

QString StagingJournal::fileName()
{
    return QStringLiteral("Instalacion.journal");
}

void StagingJournal::temporary(const QString &path)
{
    note(kTemporary, path);
}

void StagingJournal::folder(const QString &path)
{
    note(kFolder, path);
}

void StagingJournal::note(char kind, const QString &path)
{
    if (!m_file.isOpen()) {
        m_madeFolder = m_madeFolder || !QFileInfo::exists(CounterFile::folder(m_root));
        if (!CounterFile::ensureFolder(m_root))
            return;
        // Found again now: the counter's folder may have been made, under its own spelling,
        // since this journal was begun.
        m_path = journalPath(m_root);
        // Earlier installs of this run may have noted where files stand aside: kept.
        for (const auto &[earlier, named] : readLines(m_path))
            if (earlier == kAside)
                m_asideFolders.insert(named);
        if (!Platform::openOwnFile(m_file, m_path, Platform::OwnFileAccess::AppendOrCreate))
            return;
    }
    // Unbuffered: a line is the system's the moment it is written, so a kill cannot lose it.
    m_file.write(kind + QByteArray(" ") + QDir(m_root).relativeFilePath(path).toUtf8() + '\n');
    m_file.flush();
}

void StagingJournal::settled(const QStringList &asideFolders)
{
    if (m_file.isOpen())
        m_file.close();
    for (const QString &folder : asideFolders) {
        const QString relative = QDir(m_root).relativeFilePath(folder);
        m_asideFolders.insert(relative.isEmpty() ? QStringLiteral(".") : relative);
    }
    if (m_asideFolders.isEmpty()) {
        Platform::removeFile(m_path);
        // A folder holding nothing of the game's is not left behind by an install alone.
        if (m_madeFolder)
            QDir().rmdir(CounterFile::folder(m_root));
        return;
    }
    QStringList folders(m_asideFolders.cbegin(), m_asideFolders.cend());
    folders.sort();
    QByteArray text;
    for (const QString &folder : std::as_const(folders))
        text += kAside + QByteArray(" ") + folder.toUtf8() + '\n';
    AtomicFile::write(m_path, text);
}

int StagingJournal::recover(const QString &root)
{
    // A journal reached through a link at the counter's folder is not this folder's to follow.
    if (!CounterFile::folderIsOwn(root))
        return 0;
    const QString path = journalPath(root);
    const QFileInfo journal(path);
    if (!journal.exists() && !journal.isSymLink())
        return 0;
    int removed = 0;
    const auto lines = readLines(journal.isSymLink() ? QString() : path);
    QStringList folders;
    for (const auto &[kind, relative] : lines) {
        if (kind == kAside && (relative == u"." || isPlainBelow(root, relative + QStringLiteral("/x")))) {
            const QString folder = relative == u"." ? root : root + u'/' + relative;
            const auto entries = Platform::listFolder(folder);
            for (const Platform::FolderEntry &entry : entries.value_or(QList<Platform::FolderEntry>{}))
                if (entry.kind != Platform::EntryKind::Folder && Platform::isAsideName(entry.name) &&
                    Platform::clearOwnPlace(folder + u'/' + entry.name))
                    ++removed;
        } else if (kind == kTemporary && isPlainBelow(root, relative) &&
                   StagingNames::isTemporaryName(relative.section(u'/', -1))) {
            const QFileInfo file(root + u'/' + relative);
            if ((file.exists() || file.isSymLink()) && !file.isDir() &&
                Platform::clearOwnPlace(file.filePath()))
                ++removed;
        } else if (kind == kFolder && isPlainBelow(root, relative)) {
            folders.prepend(relative); // newest first, so children go before their parents
        }
    }
    for (const QString &folder : std::as_const(folders))
        if (QDir(root).rmdir(folder))
            ++removed;
    Platform::clearOwnPlace(path);
    return removed;
}
