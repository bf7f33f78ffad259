/*
 * Builds the names of the program's own files by asking the units that own them, and tests given
 * names against those forms. all describes the files as text for a reader, while the other
 * functions serve code that has a name in hand and must match it. A download's name varies with
 * its update's index, so downloadIndex takes it apart instead of comparing it with a list. The
 * code works on strings alone, and its one piece of lasting state is the list of suffixes that
 * downloadIndex keeps.
 */
#include "install/OwnFiles.h"

#include "install/HeldIndices.h"
#include "install/KeptSpans.h"
#include "install/StagingJournal.h"
#include "install/StagingNames.h"
#include "net/PartFile.h"
#include "source/ServerLayout.h"
#include "util/CounterFile.h"
#include "util/FileEventLog.h"
#include "util/InstanceLock.h"
#include "util/Platform.h"

namespace {

// What each companion adds to the archive's own name, learnt from its owner.
QList<QString> downloadSuffixes()
{
    // Update 0 stands in for them all, as only what follows the archive's name is kept. Each
    // companion's name must therefore begin with the whole archive name: for an archive "X",
    // "X.part" leaves ".part", and the archive itself leaves an empty suffix.
    const QString archive = ServerLayout::archiveName(0);
    QList<QString> suffixes;
    for (const QString &companion :
         {archive, PartFile::partName(archive), PartFile::validatorName(archive),
          ServerLayout::signatureName(archive)})
        suffixes << companion.mid(archive.size());
    return suffixes;
}

} // namespace

namespace OwnFiles {

QList<Entry> all()
{
    // replace changes every 0 in the name, so the form comes out right only while the index is the
    // sole 0 in it. The companions below are built from this form, which puts "<n>" in their names
    // too.
    const QString archive = ServerLayout::archiveName(0).replace(u'0', QStringLiteral("<n>"));
    const QString counter = CounterFile::folderName() + u'/';
    // Each row follows the order of Entry's fields: name, owner, where, made, removed. The last
    // two are descriptions only; changing them changes no file's life.
    return {
        {FileEventLog::fileName(), QStringLiteral("FileEventLog"), Where::Top,
         QStringLiteral("at every start"), QStringLiteral("rolled over past its size bound")},
        {FileEventLog::rolledName(), QStringLiteral("FileEventLog"), Where::Top,
         QStringLiteral("when the log rolls over"), QStringLiteral("at the next roll")},
        {InstanceLock::fileName(), QStringLiteral("InstanceLock"), Where::Top,
         QStringLiteral("at every start"), QStringLiteral("kept; held only while a run lasts")},
        {archive, QStringLiteral("UpdateFetch"), Where::Top,
         QStringLiteral("when its download completes"),
         QStringLiteral("once its update is counted, or when room is made for an earlier one")},
        {PartFile::partName(archive), QStringLiteral("PartFile"), Where::Top,
         QStringLiteral("while its archive downloads"),
         QStringLiteral("renamed to the archive; removed when it cannot be resumed")},
        {PartFile::validatorName(archive), QStringLiteral("PartFile"), Where::Top,
         QStringLiteral("with the .part"), QStringLiteral("with the .part")},
        {ServerLayout::signatureName(archive), QStringLiteral("UpdateFetch"), Where::Top,
         QStringLiteral("never now (earlier versions kept it)"),
         QStringLiteral("when its archive's download starts")},
        {counter + CounterFile::fileName(), QStringLiteral("CounterFile"), Where::InCounter,
         QStringLiteral("when an update is counted"), QStringLiteral("never")},
        {counter + CounterFile::temporaryName(), QStringLiteral("CounterFile"), Where::InCounter,
         QStringLiteral("while the counter is rewritten"),
         QStringLiteral("renamed over the counter")},
        {counter + StagingJournal::fileName(), QStringLiteral("StagingJournal"),
         Where::InCounter, QStringLiteral("when an install writes its first file"),
         QStringLiteral("when the install is placed or abandoned, or at the next start")},
        {counter + KeptSpans::folderName() + QStringLiteral("/<n>-<offset>.parte"),
         QStringLiteral("SpanPass"), Where::InCounter,
         QStringLiteral("as a catch-up or a repair fetches the spans it needs (\".part\" while "
                        "one arrives)"),
         QStringLiteral("once the catch-up is counted or the repair placed, when it falls back to "
                        "whole archives, or by a run that finds nothing to install; those no "
                        "longer wanted, at the next span pass")},
        {counter + HeldIndices::folderName() + QStringLiteral("/<index>"),
         QStringLiteral("SignedIndices"), Where::InCounter,
         QStringLiteral("when a run fetches an update's index and it verifies (a hidden "
                        "temporary beside it while it is written)"),
         QStringLiteral("never; replaced when the server signs another index for its update")},
        {StagingNames::temporaryFor(QStringLiteral("<name>")), QStringLiteral("Staging"),
         Where::Anywhere, QStringLiteral("while an install writes the file beside it"),
         QStringLiteral("renamed over it; or, from the journal, at the next start")},
        {QStringLiteral(".<name>.<unique>") + Platform::asideSuffix(), QStringLiteral("Platform"),
         Where::Anywhere, QStringLiteral("Windows: a running program replaced"),
         QStringLiteral("at a later start, in the folders the journal names")},
    };
}

// Downloads also stand at the top, but their names carry an index, so they are left to
// downloadIndex.
QList<QString> fixedTopNames()
{
    return {FileEventLog::fileName(), FileEventLog::rolledName(), InstanceLock::fileName()};
}

QList<QString> counterFolderNames()
{
    // These are bare names, without the folder prefix that all puts before them. For the spans and
    // the indices it is their folder that is named, not the files in it. The list is written apart
    // from all, so a new file in the counter's folder has to be entered in both.
    return {CounterFile::fileName(), CounterFile::temporaryName(), StagingJournal::fileName(),
            KeptSpans::folderName(), HeldIndices::folderName()};
}

QString counterFolder()
{
    return CounterFile::folderName();
}

bool isAnywhereName(const QString &name)
{
    return StagingNames::isTemporaryName(name) || Platform::isAsideName(name);
}

std::optional<qint64> downloadIndex(const QString &name, Qt::CaseSensitivity cs)
{
    // Built at the first call and shared by later ones, since the suffixes do not depend on the
    // name or on cs.
    static const QList<QString> suffixes = downloadSuffixes();
    // A matching suffix is not enough: what is left must also read as an archive's name, or the
    // next suffix is tried. The empty suffix comes first and matches any name, so the whole name
    // is tried as an archive before the companions. With ".part", five characters are cut off and
    // the rest gives the index.
    for (const QString &suffix : suffixes)
        if (name.endsWith(suffix, cs))
            if (const auto index = ServerLayout::archiveIndex(name.chopped(suffix.size()), cs))
                return index;
    return std::nullopt;
}

} // namespace OwnFiles
