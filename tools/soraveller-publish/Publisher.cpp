/*
 * Carries out the tool's commands: making keys, adding an update, signing again, indexing and
 * checking. The longest path is add, which stages a copy of the archive under a temporary name,
 * cuts it into chunks, puts it through the refuse and judge steps, unlocks the key and only then
 * gives the archive, its index, its signature and the new count their places, in that order. The
 * refusals look at the staged copy because that is what players will get. check picks between a
 * folder, one address and several addresses to compare.
 */
#include "Publisher.h"

#include "AddressComparison.h"
#include "ArchiveCopy.h"
#include "ChunkedArchive.h"
#include "FolderCheck.h"
#include "HistoryFold.h"
#include "IndexCommand.h"
#include "IndexWriter.h"
#include "Interruption.h"
#include "KeyGuard.h"
#include "RemovalRecords.h"
#include "RepeatWatch.h"
#include "Resigner.h"
#include "ServedModes.h"
#include "ServerCheck.h"
#include "ServerFolder.h"
#include "formats/Blake2bStream.h"
#include "formats/EntryName.h"
#include "formats/Minisign.h"
#include "formats/ZipReader.h"
#include "source/ServerLayout.h"
#include "util/AtomicFile.h"
#include "util/FolderNames.h"
#include "util/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QScopeGuard>
#include <algorithm>

namespace {

Outcome fail(const QString &why)
{
    return Outcome::failure(ErrorKind::Config, why);
}

// A new file under name, never over one that exists: written beside it, flushed, then given the
// name only while no file has it.
Outcome writeNew(const QString &path, const QByteArray &bytes)
{
    // Used for an archive's signature, which unlike the count must not replace an earlier file.
    // The temporary lies in the same folder, so the final step is a rename and not a copy.
    const QFileInfo place(path);
    const QString temp =
        place.dir().filePath(QStringLiteral(".") + place.fileName() + QStringLiteral(".tmp"));
    const Interruption::Held held(temp);
    QFile file;
    // The size is compared because a full disk can make write accept fewer bytes than it was
    // given, and flush brings out errors that buffering would hide.
    if (!Platform::openOwnFile(file, temp, Platform::OwnFileAccess::Replace) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        QFile::remove(temp);
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("cannot write ") + temp);
    }
    file.close();
    QString why;
    // The order matters: the file gets its modes and reaches the disk before it gets its name, so
    // nobody can meet it half written or unreadable under that name. why is filled by the last
    // call.
    if (!ServedModes::apply(temp, place.absolutePath()) || !Platform::flushFile(temp) ||
        !Platform::moveToNewName(temp, path, &why)) {
        QFile::remove(temp);
        return Outcome::failure(
            ErrorKind::Disk,
            QStringLiteral("%1 cannot be written (%2); nothing was replaced").arg(path, why));
    }
    return Outcome::success();
}

// The staged copy replaced by its form in chunks (when an entry of it is deflated), and what is
// signed made that form's hash and size.
Outcome stageInChunks(const QString &serverFolder, const QString &name,
                      const ToolOutput::Progress &progress, ArchiveCopy::Copied *copied,
                      ChunkedArchive::Result *chunked)
{
    // The chunked form is written to a second temporary beside the staged copy, so both exist at
    // once for a while and the folder needs room for the two.
    const QString staged = ArchiveCopy::temporaryPath(serverFolder, name);
    const QString chunkedPath = ArchiveCopy::chunkedPath(serverFolder, name);
    const Interruption::Held held(chunkedPath);
    const QString what = QStringLiteral("cutting ") + name + QStringLiteral(" into chunks");
    const Outcome made = ChunkedArchive::make(
        staged, chunkedPath, ChunkCutter::Parameters(),
        [&](qint64 done, qint64 total) {
            if (progress)
                progress(what, done, total);
        },
        chunked);
    // When nothing was rewritten, the staged copy stays as it is, and the hash and size in copied
    // still describe it.
    if (!made.ok() || !chunked->rewritten)
        return made;
    QString why;
    if (!Platform::replaceFile(chunkedPath, staged, &why)) {
        QFile::remove(chunkedPath);
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("cannot write into %1: %2").arg(serverFolder, why));
    }
    // The hash taken while copying belonged to the bytes just replaced. add signs copied.blake2b
    // without reading the file again, so leaving the old values would give a signature that does
    // not match the archive.
    const auto hash = Blake2bStream::ofFile(staged);
    if (!hash)
        return Outcome::failure(ErrorKind::Disk, QStringLiteral("cannot read ") + staged);
    copied->blake2b = *hash;
    copied->bytes = QFileInfo(staged).size();
    return Outcome::success();
}

// What add did to the operator's deflated entries, in a line; empty when it did nothing.
QString chunkedLine(const QString &name, const ChunkedArchive::Result &chunked)
{
    if (chunked.deflatedEntries == 0)
        return QString();
    // Relative to the size before: 1000 bytes that became 1050 give +5.0, and 1000 that became 980
    // give -2.0. Only the plus has to be added by hand, since a negative number prints its own
    // sign. The test for zero avoids a division by it.
    const double change = chunked.compressedBefore > 0
                              ? 100.0 * double(chunked.compressedAfter - chunked.compressedBefore) /
                                    double(chunked.compressedBefore)
                              : 0.0;
    return QStringLiteral("%1: %2 deflated entr%3 deflated again in %4 chunks, each of which "
                          "inflates alone: %5 compressed bytes before, %6 after (%7%8 %).")
        .arg(name)
        .arg(chunked.deflatedEntries)
        .arg(chunked.deflatedEntries == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
        .arg(chunked.chunkCount)
        .arg(chunked.compressedBefore)
        .arg(chunked.compressedAfter)
        .arg(change >= 0 ? QStringLiteral("+") : QString())
        .arg(change, 0, 'f', 1);
}

} // namespace

Publisher::Publisher(ToolOutput::Lines out, PasswordSource password, ToolOutput::Progress progress)
    : m_out(std::move(out)), m_password(std::move(password)), m_progress(std::move(progress)),
      m_checkTimeLimit(ServerCheck::kDefaultTimeLimitSeconds)
{
}

bool Publisher::isAddress(const QString &location)
{
    return location.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
           location.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

bool Publisher::looksLikeAddress(const QString &location)
{
    // Something that exists on disk is taken as a path, however much its name resembles a host.
    if (QFileInfo::exists(location))
        return false;
    // Needs localhost or a name with a dot before any port or slash: "localhost:8080/au" matches,
    // while "www/au" does not, since its first part has no dot.
    static const QRegularExpression hostAndPath(
        QStringLiteral("^(localhost|[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+)(:[0-9]+)?(/.*)?$"));
    return hostAndPath.match(location).hasMatch();
}

Outcome Publisher::keygen(const QString &secretKeyPath, const QString &publicKeyPath, bool encrypt)
{
    // Before the password: a key is never lost to a second run, and the operator learns which
    // file stands in the way without typing anything.
    for (const QString &path : {secretKeyPath, publicKeyPath}) {
        // exists follows a symbolic link and is false for one whose target is gone, so links are
        // asked about separately.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return fail(QStringLiteral("%1 exists; keygen never replaces a key file. Move it "
                                       "away, or name other files")
                            .arg(path));
    }
    QByteArray password;
    if (encrypt) {
        // The true asks for confirmation, as a mistyped password for a new key would lock its
        // owner out.
        const Outcome given = m_password(true, &password);
        if (!given.ok())
            return given;
        if (password.isEmpty())
            return fail(QStringLiteral("an empty password would leave the secret key "
                                       "unencrypted: type one, or give -W to make an unencrypted "
                                       "key on purpose. Nothing was written"));
    }
    const MinisignSigner signer = MinisignSigner::generate();
    // Sealing the key with its password takes scrypt's seconds and memory, as unlocking does.
    if (encrypt && m_progress)
        m_progress(QStringLiteral("sealing the key with the password…"), 0, -1);
    // Without encrypt the password is still empty here, which is what makes writeKeyFiles leave
    // the secret key unencrypted.
    const Outcome written = signer.writeKeyFiles(publicKeyPath, secretKeyPath, password);
    if (!written.ok())
        return written;
    m_out(QStringLiteral("Key id %1.").arg(Minisign::keyIdText(signer.keyId())));
    m_out(QStringLiteral("Put this line in updater.ini (or build with SORAVELLER_PUBLIC_KEY):"));
    m_out(QStringLiteral("PublicKey=") + QString::fromLatin1(signer.publicKeyBase64()));
    return Outcome::success();
}

Outcome Publisher::refuseStrangeFolder(const QString &serverFolder)
{
    // The first update goes into the folder the web server serves, made empty for it (step 2 of
    // the operators' guide): anything else there says it is another folder, such as its parent or the one
    // that holds the secret key, where an update would be published for no player.
    QStringList found;
    for (const Platform::FolderEntry &entry :
         Platform::listFolder(serverFolder).value_or(QList<Platform::FolderEntry>{})) {
        // Temporaries left by an earlier run that was cut short do not make the folder a strange
        // one.
        if (ServerFolder::isLeftover(entry.name))
            continue;
        found << entry.name +
                     (entry.kind == Platform::EntryKind::Folder ? QStringLiteral("/") : QString());
    }
    if (found.isEmpty())
        return Outcome::success();
    // Sorted so that the message is the same on each run; of seven names it shows five and "and 2
    // more".
    found.sort();
    const qsizetype shown = std::min<qsizetype>(found.size(), 5);
    QString what = found.mid(0, shown).join(QStringLiteral(", "));
    if (found.size() > shown)
        what += QStringLiteral(" and %1 more").arg(found.size() - shown);
    return fail(QStringLiteral("%1 has no %2 and is not empty (it holds %3): the first update "
                               "goes into an empty folder, the one the web server serves as the "
                               "players' UpdateServerBase (such as www/au, made with mkdir -p). "
                               "Name that folder; if this is it, move what is there away. Nothing "
                               "was changed")
                    .arg(serverFolder, ServerLayout::countName(), what));
}

Outcome Publisher::preflight(const QString &serverFolder, const QString &archivePath, qint64 *count)
{
    // "add patch1.zip www/au": the two the other way round.
    const bool archiveFirst = serverFolder.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive);
    // Asked before the folder is read, because the swapped arguments would otherwise end in a less
    // helpful message about the folder.
    if ((QFileInfo(serverFolder).isFile() || archiveFirst) && QFileInfo(archivePath).isDir())
        return fail(QStringLiteral("%1 is a file and %2 a folder: add takes the server folder "
                                   "first, then the archive (add %2 %1)")
                        .arg(serverFolder, archivePath));
    ServerFolder folder(serverFolder);
    Outcome step = folder.read();
    if (step.ok())
        step = folder.agreement();
    // Only a folder without a count file is a candidate for the first update; one that has it was
    // set up before and may hold other things.
    if (step.ok() && !folder.hasCount())
        step = refuseStrangeFolder(serverFolder);
    if (!step.ok())
        return step;
    if (!QFileInfo(serverFolder).isWritable())
        return Outcome::failure(
            ErrorKind::Disk,
            QStringLiteral("cannot write into %1: no permission to").arg(serverFolder));
    // Opened just to learn that it can be read, before the copying starts. When the path is not a
    // file, open is not reached and error() is still NoError, which selects the "not a file" text.
    QFile archive(archivePath);
    if (!QFileInfo(archivePath).isFile() || !archive.open(QIODevice::ReadOnly))
        return fail(archivePath + QStringLiteral(": ") +
                    (archive.error() != QFileDevice::NoError ? archive.errorString()
                                                             : QStringLiteral("not a file")));
    *count = folder.count();
    return Outcome::success();
}

// Compares the staged copy with the published archives by their bytes and holds the result against
// what the operator said with --same-as. It needs the hash of the chunked form, so it comes after
// stageInChunks.
Outcome Publisher::refuseRepeat(const QString &serverFolder, qint64 count, const QString &name,
                                const QByteArray &blake2b, const QString &sameAs) const
{
    const QDir folder(serverFolder);
    const QString staged = ArchiveCopy::temporaryPath(serverFolder, name);
    const qint64 size = QFileInfo(staged).size();
    // Only archives of the same size are read for it.
    RepeatWatch watch(m_progress);
    // These calls only make the earlier archives known to watch, which is why their results are
    // dropped; the call after the loop gives the answer.
    for (qint64 i = 0; i < count; ++i) {
        const QString published = ServerLayout::archiveName(double(i));
        const QString path = folder.filePath(published);
        if (QFileInfo(path).size() == size)
            watch.earlierCopy(published, path, size);
    }
    const QString earlier = watch.earlierCopy(name, staged, size, blake2b);
    QString wanted = sameAs;
    // A bare number is turned into an archive's name, and anything with a dot is taken as a name
    // already.
    if (!sameAs.isEmpty() && !sameAs.contains(u'.'))
        wanted = ServerLayout::archiveName(sameAs.toDouble());
    // Covers both good cases: no repeat and no --same-as, where both are empty, and a repeat of
    // exactly the archive that was named. What is left is a claim without a repeat, or a repeat
    // not claimed or claimed of another archive.
    if (earlier == wanted)
        return Outcome::success();
    if (earlier.isEmpty())
        return fail(QStringLiteral("--same-as %1, but the archive is not the same bytes as %2: "
                                   "leave --same-as out, or name the archive it repeats. "
                                   "Nothing was changed")
                        .arg(sameAs, wanted));
    return fail(QStringLiteral("the archive has the same bytes as %1, already published: players "
                               "would download and install it again as %2. If that is meant "
                               "(to put back files a later update changed), give --same-as %1. "
                               "Nothing was changed")
                    .arg(earlier, name));
}

Outcome Publisher::refuseClash(const QString &serverFolder, qint64 count,
                               const QString &archivePath)
{
    // The published updates as a player who installed them all holds them; one a player stops
    // at is check's to report, and holds nothing back here.
    const QDir folder(serverFolder);
    // An archive whose names cannot be read is left out, but the others keep their own index, so
    // the history may have gaps in its numbers.
    QList<FinalState::Update> published;
    for (qint64 i = 0; i < count; ++i) {
        if (const auto names =
                HistoryFold::namesOf(folder.filePath(ServerLayout::archiveName(double(i)))))
            published.append({double(i), *names});
    }
    QList<FinalState::Update> history = HistoryFold::after(published);
    const QString staged =
        ArchiveCopy::temporaryPath(serverFolder, ServerLayout::archiveName(double(count)));
    const auto names = HistoryFold::namesOf(staged);
    if (!names)
        return Outcome::success(); // the pre-scan has read it whole: it cannot be
    // The new update takes the number count, as the published ones run from 0 to count - 1.
    const auto clash = HistoryFold::next(&history, {double(count), *names});
    if (!clash)
        return Outcome::success();
    return fail(QStringLiteral("%1: %2. Nothing was changed")
                    .arg(archivePath, HistoryFold::explain(*clash)));
}

// Looks for an archive zipped with its enclosing folder. Each early success is a reason to drop
// the suspicion: names that cannot be read or split, a file at the top, a second top folder, or an
// earlier update that used the same folder.
Outcome Publisher::refuseTooHigh(const QString &serverFolder, qint64 count,
                                 const QString &archivePath, bool yes) const
{
    const QString staged =
        ArchiveCopy::temporaryPath(serverFolder, ServerLayout::archiveName(double(count)));
    const auto names = HistoryFold::namesOf(staged);
    if (!names || names->entries().isEmpty())
        return Outcome::success();
    // The one top folder every entry lies under, as the file system matches names.
    QString top;
    // The folder is compared by its key and shown to the operator by its name as written in the
    // first entry.
    QString topKey;
    for (const ArchiveIndex::Entry &entry : names->entries()) {
        // Names go through the same decoding and splitting in both loops; comparing raw names here
        // with split ones below would miss matches.
        QStringList path;
        if (EntryName::split(ZipReader::decodeName(entry.storedName), &path) != Reason::None ||
            path.isEmpty())
            return Outcome::success();
        // One part alone is either a file lying beside the folders or the entry of the top folder
        // itself, and only the file settles the matter.
        if (path.size() == 1 && !entry.isFolder())
            return Outcome::success(); // a file at the top
        if (topKey.isEmpty()) {
            top = path.first();
            topKey = FolderNames::key(top);
        } else if (FolderNames::key(path.first()) != topKey) {
            return Outcome::success();
        }
    }
    // A first update may well hold one folder of the game's; one named as the patch is not.
    const bool namedAsPatch = topKey == FolderNames::key(QFileInfo(archivePath).completeBaseName());
    if (count == 0 && !namedAsPatch)
        return Outcome::success();
    const QDir folder(serverFolder);
    for (qint64 i = 0; i < count; ++i) {
        // An earlier archive that cannot be read counts as one without entries, so it neither
        // clears nor raises the suspicion.
        const auto earlier =
            HistoryFold::namesOf(folder.filePath(ServerLayout::archiveName(double(i))));
        for (const ArchiveIndex::Entry &entry :
             earlier ? earlier->entries() : QList<ArchiveIndex::Entry>()) {
            QStringList path;
            if (EntryName::split(ZipReader::decodeName(entry.storedName), &path) == Reason::None &&
                !path.isEmpty() && FolderNames::key(path.first()) == topKey)
                return Outcome::success();
        }
    }
    const QString warning =
        QStringLiteral("%1/ holds everything, and no earlier update has a folder of that name: "
                       "zipped one level too high? Players would get every file under %1/ in "
                       "the game folder, and the folder would stay on every disk. Zip from "
                       "inside the patch's folder (cd %1 && rm -f ../%2 && zip -qr ../%2 .)")
            .arg(top, QFileInfo(archivePath).fileName());
    // The same warning serves both ways: printed when the operator insists, or returned as the
    // refusal.
    if (yes) {
        m_out(QStringLiteral("warning: ") + warning +
              QStringLiteral("; published anyway (--yes)."));
        return Outcome::success();
    }
    return fail(archivePath + QStringLiteral(": ") + warning +
                QStringLiteral(", or give --yes if %1/ is meant. Nothing was changed").arg(top));
}

Outcome Publisher::refuseUnreachableKey(const QString &serverFolder, qint64 count,
                                        const QByteArray &keyId, bool yes)
{
    if (yes)
        return Outcome::success();
    // Players trust the keys of the last updater.ini an update shipped (or their own).
    const QDir folder(serverFolder);
    // Runs from the newest update back, and the first updater.ini met decides, since a later one
    // replaces the keys of those before it. If update 5 ships one and update 2 another, only that
    // of 5 is looked at.
    for (qint64 i = count - 1; i >= 0; --i) {
        ShippedSettings shipped;
        const QString name = ServerLayout::archiveName(double(i));
        if (!ShippedSettings::read(folder.filePath(name), &shipped).ok() || !shipped.shipsIni())
            continue;
        // The new key has to be listed already in a published update; the one being added does not
        // count, because players verify its signature before they can install what it carries.
        if (shipped.keyIds().contains(keyId))
            return Outcome::success();
        return fail(QStringLiteral("--new-key, but the updater.ini of %1, the last one published, "
                                   "does not list key id %2: every player would stop at this "
                                   "update. First publish, signed with the folder's key, an "
                                   "update whose updater.ini lists both keys (see \"Changing "
                                   "the key\"); give --yes if players got the key another way. "
                                   "Nothing was changed")
                        .arg(name, Minisign::keyIdText(keyId)));
    }
    return fail(QStringLiteral("--new-key, but no update published so far carries an updater.ini "
                               "that lists key id %1: players would stop at this update unless "
                               "they got the key another way. First publish, signed with the "
                               "folder's key, an update whose updater.ini lists both keys (see "
                               "\"Changing the key\"), or give --yes if players have the key "
                               "already (a new updater, the game's installer). Nothing was "
                               "changed")
                    .arg(Minisign::keyIdText(keyId)));
}

namespace {

// Players who install the updater.ini shipped verify every index with its keys alone, for a
// catch-up and for --repair: an index signed by a key it drops costs them both. Why, or empty.
QString droppedIndexKey(const QString &serverFolder, const ShippedSettings &shipped)
{
    // A folder that cannot be read raises no objection at this point; add reads it again before it
    // signs and stops there.
    ServerFolder folder(serverFolder);
    if (!folder.read().ok())
        return QString();
    QStringList signedByOther;
    QByteArray otherKey;
    // nextArchiveFrom gives the next index at or after its argument, so i + 1 is needed to get
    // past the current one.
    for (qint64 i = folder.nextArchiveFrom(0); i < folder.count();
         i = folder.nextArchiveFrom(i + 1)) {
        const QString index = ServerLayout::indexName(ServerLayout::archiveName(double(i)));
        QFile file(QDir(serverFolder).filePath(ServerLayout::signatureName(index)));
        // An index signature that is missing or does not parse is passed over: with no key id to
        // read, it cannot be said to depend on a dropped key. The read is capped at 64 KiB.
        const auto signature = file.open(QIODevice::ReadOnly)
                                   ? Minisign::parseSignature(file.read(64 * 1024))
                                   : std::nullopt;
        if (signature && !shipped.keyIds().contains(signature->keyId)) {
            signedByOther << index;
            otherKey = signature->keyId;
        }
    }
    if (signedByOther.isEmpty())
        return QString();
    return QStringLiteral("%1 in the archive drops key id %2, which signs %3%4: players who "
                          "install it could neither catch up through those indices nor repair "
                          "their game. Sign them again with the key that signs this update "
                          "first: soraveller-publish index %5 --secret-key NEW.key --public-key "
                          "OLD.pub")
        .arg(shipped.iniName(), Minisign::keyIdText(otherKey),
             signedByOther.mid(0, 3).join(QStringLiteral(", ")),
             signedByOther.size() > 3 ? QStringLiteral(" and %1 more").arg(signedByOther.size() - 3)
                                      : QString(),
             serverFolder);
}

} // namespace

// Judges the settings file the update would install, and hands the settings back so that add can
// test them against the signing key and print their notes. It runs before the password, so it
// works from the key the folder shows and not from the signer.
Outcome Publisher::judgeShipped(const QString &serverFolder, const QString &archivePath,
                                const QString &staged, bool newKey, ShippedSettings *shipped)
{
    const Outcome read = ShippedSettings::read(staged, shipped);
    if (!read.ok())
        return fail(archivePath + QStringLiteral(": ") + read.message);
    QString fault = shipped->baseFault();
    // With newKey this test is left out, as the folder's present key is not the one this update
    // will be signed with; add compares the settings with the actual signer once it is unlocked.
    if (fault.isEmpty() && !newKey) {
        // Players who install it must still take the updates the folder's key signs next.
        ServerFolder folder(serverFolder);
        if (folder.read().ok())
            fault = shipped->keyFault(folder.signingKeyId(),
                                      QStringLiteral("the key the folder's updates are signed "
                                                     "with"));
    }
    // Asked for a new key as well: the indices already published keep their old signatures until
    // they are signed again. Without an updater.ini players keep the keys they have, and nothing
    // can be dropped.
    if (fault.isEmpty() && shipped->shipsIni())
        fault = droppedIndexKey(serverFolder, *shipped);
    if (fault.isEmpty())
        return Outcome::success();
    return fail(archivePath + QStringLiteral(": ") + fault +
                QStringLiteral(". Nothing was changed"));
}

Outcome Publisher::add(const QString &serverFolder, const QString &archivePath,
                       const QString &secretKeyPath, qint64 timestamp)
{
    // The defaults waive nothing: no repeat allowed, no new key, no --yes.
    return add(serverFolder, archivePath, secretKeyPath, timestamp, AddOptions());
}

Outcome Publisher::add(const QString &serverFolder, const QString &archivePath,
                       const QString &secretKeyPath, qint64 timestamp, const AddOptions &options)
{
    qint64 count = 0;
    // count is the number of updates published so far and also the index of the new one: with
    // archives 0 to 2 in place it is 3, and this becomes archive 3.
    Outcome step = preflight(serverFolder, archivePath, &count);
    if (!step.ok())
        return step;

    // Everything that needs no key comes before the password: the archive is copied in beside
    // its name, hashed and pre-scanned in one read, so that a mistake costs no unlocking.
    const QString name = ServerLayout::archiveName(double(count));
    const QString staged = ArchiveCopy::temporaryPath(serverFolder, name);
    const Interruption::Held held(staged);
    // Removes the staged copy on each early return below. It is declared after held and so runs
    // before held gives up its slot, which leaves no moment when the file exists but an
    // interruption would not remove it.
    auto removeStaged = qScopeGuard([&staged] { QFile::remove(staged); });
    ArchiveCopy::Copied copied;
    step = ArchiveCopy::stage(archivePath, serverFolder, name, m_progress, &copied);
    // Before the repeat is looked for: what is published is the archive in chunks.
    ChunkedArchive::Result chunked;
    // From here on each step runs only if those before it succeeded, and the first failure is
    // carried down to the single return after place.
    if (step.ok())
        step = stageInChunks(serverFolder, name, m_progress, &copied, &chunked);
    if (step.ok())
        step = refuseRepeat(serverFolder, count, name, copied.blake2b, options.sameAs);
    // The staged copy has to be in its final form by now, because this and the steps after it read
    // their names and settings from it.
    if (step.ok())
        step = refuseClash(serverFolder, count, archivePath);
    if (step.ok())
        step = refuseTooHigh(serverFolder, count, archivePath, options.yes);
    ShippedSettings shipped;
    if (step.ok())
        step = judgeShipped(serverFolder, archivePath, staged, options.newKey, &shipped);
    QList<ArchiveIndex::Removal> removals;
    // Checked against the staged copy as well as the published updates, and before the password
    // like the rest.
    if (step.ok())
        step = RemovalRecords::collect(serverFolder, count, options.remove, staged, &removals);
    std::optional<MinisignSigner> signer;
    // The first step that may ask for a password. signer is set only if it succeeds, so each use
    // of it below must stay behind a test of step.
    if (step.ok())
        step = KeyFiles::openSecret(secretKeyPath, m_password, m_progress, &signer);
    ServerFolder folder(serverFolder);
    if (step.ok())
        step = folder.read();
    // The -1 says that no index signature is to be left out of account, unlike for resign, which
    // replaces one.
    if (step.ok())
        step = KeyGuard::check(folder, secretKeyPath, signer->keyId(), -1, options.newKey);
    if (step.ok() && options.newKey)
        step = refuseUnreachableKey(serverFolder, count, signer->keyId(), options.yes);
    if (step.ok()) {
        // The second half of judgeShipped's work: the settings must also suit the key that really
        // signs, whose id was unknown until now.
        const QString fault =
            shipped.keyFault(signer->keyId(), QStringLiteral("the key that signs this update"));
        if (!fault.isEmpty())
            step = fail(archivePath + QStringLiteral(": ") + fault +
                        QStringLiteral(". Nothing was changed"));
    }
    // The index is read from the staged copy, the bytes just pre-scanned and about to be
    // signed: an archive it cannot be made for is refused while nothing has been placed.
    ArchiveIndex index;
    if (step.ok() && m_progress)
        m_progress(QStringLiteral("indexing ") + name, 0, -1);
    if (step.ok())
        step = IndexWriter::build(staged, &index, archivePath);
    if (step.ok())
        step = IndexWriter::addChunks(&index, chunked, archivePath);
    // The index is rebuilt with the removals added. Its cutting is dereferenced without a test, so
    // this has to stay after addChunks, which puts the chunks in.
    if (step.ok() && !removals.isEmpty())
        index = ArchiveIndex(index.archiveSize(), index.archiveHash(), index.entries(),
                             *index.cutting(), removals);
    if (step.ok())
        step = ArchiveCopy::place(serverFolder, name);
    if (!step.ok())
        return step;
    // The archive now has its own name, so there is no staged copy left to remove.
    removeStaged.dismiss();
    // Before the archive's signature and the count: an update players can get has its index.
    step = IndexWriter::write(serverFolder, name, index, *signer, timestamp);
    if (!step.ok())
        return step;

    // Signs the hash kept in copied, without reading the archive again. count + 1 becomes the new
    // number of updates: archive 3 makes it 4.
    const Outcome admitted =
        admit(serverFolder, name, count + 1,
              signer->signatureFileForHash(copied.blake2b,
                                           KeyFiles::signedComment(name, copied.bytes, timestamp)));
    if (!admitted.ok())
        return admitted;
    // Reported only once the count is written, so the operator never reads "Published" for an
    // update that was not admitted.
    m_out(QStringLiteral("Published %1 (update %2); %3 now %2.")
              .arg(name)
              .arg(count + 1)
              .arg(ServerLayout::countName()));
    if (const QString line = chunkedLine(name, chunked); !line.isEmpty())
        m_out(line);
    for (const ArchiveIndex::Removal &removal : removals)
        m_out(QStringLiteral("%1 removes %2 (%3 content(s) published there).")
                  .arg(name, QString::fromUtf8(removal.path))
                  .arg(removal.contentHashes.size()));
    for (const QString &note : shipped.notes())
        m_out(note);
    return Outcome::success();
}

Outcome Publisher::admit(const QString &serverFolder, const QString &name, qint64 newCount,
                         const QByteArray &signature)
{
    // The signature comes first and the count last: the count announces the update, and whoever
    // acts on it must find the signature in place. If the signature cannot be written, the count
    // keeps its old value.
    const QDir folder(serverFolder);
    Outcome step = writeNew(folder.filePath(ServerLayout::signatureName(name)), signature);
    if (step.ok())
        step =
            AtomicFile::write(folder.filePath(ServerLayout::countName()),
                              QByteArray::number(newCount), ServedModes::forFolder(serverFolder));
    if (!step.ok())
        return Outcome::failure(
            step.kind, QStringLiteral("cannot write into %1: %2").arg(serverFolder, step.message));
    return Outcome::success();
}

Outcome Publisher::resign(const QString &serverFolder, qint64 index, const QString &secretKeyPath,
                          const QString &oldPublicKeyPath, qint64 timestamp, bool newKey)
{
    return Resigner(m_out, m_password, m_progress)
        .run(serverFolder, index, secretKeyPath, oldPublicKeyPath, timestamp, newKey);
}

Outcome Publisher::check(const QStringList &locations, const QStringList &publicKeyPaths,
                         const QString &publishedFolder)
{
    // A single location may be a folder or an address and is left to the overload that tells them
    // apart; the loop below treats each location as an address.
    if (locations.size() == 1)
        return check(locations.first(), publicKeyPaths, publishedFolder);
    QByteArray keyText;
    const Outcome read = KeyFiles::readPublicKeys(publicKeyPaths, &keyText);
    if (!read.ok())
        return read;
    QList<ServerCheck::Served> served;
    bool faults = false;
    for (const QString &location : locations) {
        // A fresh ServerCheck for each address, so that no finding from one carries over to the
        // next.
        ServerCheck server(m_out, m_progress, QString::fromLatin1(keyText));
        server.setTimeLimit(m_checkTimeLimit);
        const Outcome checked = server.run(location, publishedFolder);
        // An address whose count cannot be read is a fault of its own; the others go on.
        if (!checked.ok() && server.served().count < 0)
            m_out(QStringLiteral("%1: FAULT: %2").arg(location, checked.message));
        // The address is kept even when its check failed, so that the comparison still has what
        // could be learned of it.
        faults = faults || !checked.ok();
        served << server.served();
    }
    const int differences = AddressComparison::compare(served, m_out);
    // Success needs both: addresses that agree with each other may share the same fault, and
    // faultless ones may serve different updates.
    if (!faults && differences == 0)
        return Outcome::success();
    return Outcome::failure(ErrorKind::Signature,
                            QStringLiteral("%1 difference(s) between the addresses%2")
                                .arg(differences)
                                .arg(faults ? QStringLiteral(", and faults at them") : QString()));
}

Outcome Publisher::index(const QString &serverFolder, const QString &secretKeyPath,
                         qint64 timestamp, const QStringList &acceptedKeyPaths)
{
    // The folder and the keys before the password, as for add.
    IndexCommand command(m_out, m_progress);
    std::optional<MinisignSigner> signer;
    QByteArray accepted;
    // Without paths this succeeds with an empty text, so a run with no further keys takes the same
    // way.
    Outcome step = KeyFiles::readPublicKeys(acceptedKeyPaths, &accepted);
    command.acceptKeys(QString::fromLatin1(accepted));
    // read has to come before run, and its place ahead of openSecret spares the operator the
    // password when the folder is refused.
    if (step.ok())
        step = command.read(serverFolder);
    if (step.ok())
        step = KeyFiles::openSecret(secretKeyPath, m_password, m_progress, &signer);
    return step.ok() ? command.run(*signer, timestamp) : step;
}

Outcome Publisher::check(const QString &location, const QString &publicKeyPath,
                         const QString &publishedFolder)
{
    return check(location, QStringList{publicKeyPath}, publishedFolder);
}

Outcome Publisher::check(const QString &location, const QStringList &publicKeyPaths,
                         const QString &publishedFolder)
{
    QByteArray keyText;
    const Outcome read = KeyFiles::readPublicKeys(publicKeyPaths, &keyText);
    if (!read.ok())
        return read;
    // The scheme alone decides, before the disk is looked at. What is left is a folder or a
    // mistyped address.
    if (isAddress(location)) {
        ServerCheck server(m_out, m_progress, QString::fromLatin1(keyText));
        server.setTimeLimit(m_checkTimeLimit);
        return server.run(location, publishedFolder);
    }
    if (looksLikeAddress(location))
        return fail(QStringLiteral("%1 is no folder here, and reads like a server's address "
                                   "without its scheme: to check what the server serves, write "
                                   "http://%1 (or https://%1)")
                        .arg(location));
    // Refused and not ignored, so that the operator does not believe a comparison took place.
    if (!publishedFolder.isEmpty())
        return fail(QStringLiteral("a published folder is compared with a server address, not "
                                   "with another folder"));
    return FolderCheck(m_out, m_progress, QString::fromLatin1(keyText)).run(location);
}
