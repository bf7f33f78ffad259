/*
 * Turns the refusal of an archive into one line the operator can act on. Two sources are asked in
 * turn: the first bytes of the file itself, which can show that it is another format, empty or
 * without entries, and then a table that gives words for the refusal's reason. What the file shows
 * wins, since a gzip file is better called that than an incomplete ZIP. A general sentence stands
 * in when neither source has an answer, and the message that players would see is put at the end.
 * Nothing is kept between calls; the file is opened afresh for each one.
 */
#include "RefusalWords.h"

#include <QFile>

#include <algorithm>

namespace RefusalWords {

namespace {

// What the operator reads for each reason; %1 is the entry's name where the reason names one.
// Reasons that share a cause share its words.
constexpr char kLink[] = "entry %1 is a link (symbolic or hard); updates carry plain files and "
                         "folders only: pack the file itself (zip without -y)";
// The %1 in this text, as in the other texts that have it, is filled by explain from the first of
// the refusal's details, not here.
constexpr char kOwnPlace[] = "entry %1 is at one of the updater's own places (its counter in "
                             "INIT, an update archive or signature, its log or lock): leave it "
                             "out of the archive";
// Shared by the reasons that find an entry's local header at odds with the ZIP's directory. It
// names the entry, so a reason mapped to it should come with the name as its first detail, or the
// operator reads "(unnamed)".
constexpr char kTwoHeaders[] = "entry %1 reads one way in the ZIP's directory and another in its "
                               "own header (an unusual or altered archive): make it again with "
                               "zip";
// Has no %1 because several of its reasons concern the archive as a whole, where there is no entry
// to name. EntryDamaged shares it, so for that reason this part of the line does not say which
// entry it was.
constexpr char kDamaged[] = "the ZIP is damaged or can be read in two ways (cut short, with bytes "
                            "no entry explains, or with records that disagree): make it again "
                            "with zip and test it with unzip -t";
// The updater's refusal in general: for reasons that arise at an install, in a span or against an
// index, which the publisher's scan of an archive does not meet, and for an outcome without one.
constexpr char kRefuses[] = "the updater refuses it: make the archive again with zip from the "
                            "patch's folder and test it with unzip -t";

// One reason with its words. Both members are constants known at compile time, so the table holds
// plain pointers to literals and a QString is made only for the row that is asked for.
struct Row
{
    Reason reason;
    // A fragment, not a sentence: explain puts it between "path: " and ". Players would see", so
    // it starts in lower case and ends without a full stop. It is read as UTF-8.
    const char *english;
};
// The order of the rows carries no meaning, as long as a reason has one row: the search stops at
// the first match, so a second row for it would never be read. A reason without a row still
// compiles and gets the general words from explain.
const Row kRows[] = {
    {Reason::NotACompleteZip, "it is not a complete ZIP (cut short, or another format): make it "
                              "again with zip and test it with unzip -t"},
    {Reason::ArchiveDamaged, kDamaged},
    {Reason::ArchiveUnreadable, "it cannot be read: check that the file is readable and whole"},
    {Reason::UnreadableName, "an entry has no readable name: make the archive again with zip"},
    {Reason::ArchiveChanged, kRefuses},
    {Reason::EntryCountDiffers, kDamaged},
    {Reason::TooLarge, kRefuses},
    {Reason::BytesAfterEnd, kDamaged},
    {Reason::NoEndRecord, kDamaged},
    {Reason::CommentHoldsRecords, kDamaged},
    {Reason::Zip64Missing, kDamaged},
    {Reason::Zip64Invalid, kDamaged},
    {Reason::SeveralDisks, kDamaged},
    {Reason::Zip64Disagrees, kDamaged},
    {Reason::TwoEntryCounts, kDamaged},
    {Reason::DirectoryMisplaced, kDamaged},
    {Reason::DirectoryCut, kDamaged},
    {Reason::DirectoryShort, kDamaged},
    {Reason::DirectoryEntryOverruns, kDamaged},
    {Reason::EntryUnplaced, kDamaged},
    {Reason::DirectoryLong, kDamaged},
    {Reason::ZipInFront, kDamaged},
    {Reason::BytesBeforeDirectory, kDamaged},
    {Reason::LocalOverlaps, kTwoHeaders},
    {Reason::LocalGapBefore, kTwoHeaders},
    {Reason::LocalHeaderMissing, kTwoHeaders},
    {Reason::LocalOtherName, kTwoHeaders},
    {Reason::LocalHeaderCut, kTwoHeaders},
    {Reason::LocalOtherFlags, kTwoHeaders},
    {Reason::LocalOtherMethod, kTwoHeaders},
    {Reason::LocalLinkInOne, kTwoHeaders},
    {Reason::LocalOtherSizes, kTwoHeaders},
    {Reason::LocalOtherDescriptor, kTwoHeaders},
    {Reason::Link, kLink},
    {Reason::NotAFileKind, "entry %1 is a device, pipe or socket, not a file: leave it out"},
    {Reason::OwnPlace, kOwnPlace},
    {Reason::Encrypted, "entry %1 is encrypted: pack it without a password"},
    {Reason::EntryUnreadable, "entry %1 cannot be read (damaged, or packed with a method the "
                              "updater does not read): make the archive again with zip, which "
                              "deflates"},
    {Reason::NotTheDirectorys, kTwoHeaders},
    {Reason::AbsolutePath, "entry %1 has an absolute path: pack from the folder that stands for "
                           "the game folder (cd into it, then zip -r ../patch.zip .)"},
    {Reason::DriveLetter, "entry %1 carries a drive letter: pack with paths relative to the game "
                          "folder"},
    {Reason::NameTooLong, "entry %1 has a name too long for the file systems players use: "
                          "shorten it"},
    {Reason::ClimbsOut, "entry %1 climbs out of the game folder with \"..\": pack from the "
                        "folder that stands for the game folder (cd into it, then zip -r)"},
    {Reason::ControlCharacters, "entry %1 has control characters in its name: rename the file"},
    {Reason::DeviceName, "entry %1 has a name Windows keeps for a device (CON, PRN, AUX, NUL, "
                         "COM1, LPT1, ...): rename the file"},
    {Reason::StreamName, "entry %1 has \":\" in its name, which Windows reads as another stream "
                         "of a file: rename the file"},
    {Reason::ForbiddenCharacter, "entry %1 has a character in its name that Windows does not "
                                 "allow: rename the file"},
    {Reason::TrailingDotOrSpace, "entry %1 ends in a dot or a space, which Windows drops from "
                                 "the name: rename the file"},
    {Reason::ShortNameForm, "entry %1 has the form of a Windows short name (ABCDEF~1.TXT), which "
                            "can be another file there: rename the file"},
    {Reason::NoName, "entry %1 has no name: make the archive again with zip"},
    {Reason::EntryDamaged, kDamaged},
    {Reason::MoreDataThanDeclared, kDamaged},
    {Reason::SpanEndsEarly, kDamaged},
    {Reason::SpanTrailingData, kDamaged},
    {Reason::SpanIncomplete, kDamaged},
    {Reason::SpanHeadMismatch, kDamaged},
    {Reason::NotTheIndexed, kRefuses},
    {Reason::ChangedWhileRead, "the file %1 changed on the player's disk while it was read"},
    {Reason::FolderWithData, kRefuses},
    {Reason::NoSpanMethod, kRefuses},
    {Reason::NeedsFolderAtFile, "entry %1 needs a folder where the archive has a file of that "
                                "name (\"x\" and \"x/y\", in any case): put one of them under "
                                "another name"},
    {Reason::ThroughLink, kRefuses},
    {Reason::AtFolder, "entry %1 is a file where the archive has a folder of that name (in any "
                       "case): put one of them under another name"},
    {Reason::AtNonFile, kRefuses},
    {Reason::WrittenTwice, "entry %1 names the same file or folder as an earlier entry of the "
                           "archive (players' disks take the two spellings as one, whatever "
                           "their case or Unicode form): keep one of them"},
    {Reason::NeedsFolderAtOwnFile, "entry %1 needs a folder where every game folder holds one of "
                                   "the updater's files (soraveller, soraveller.exe, "
                                   "updater.ini, INIT/Actualizaciones.dat, its log or lock): put "
                                   "it under another name"},
    {Reason::Irreplaceable, kRefuses},
    {Reason::PathTooLongHere, kRefuses},
    {Reason::NotWritten, kRefuses},
    {Reason::WriteFailed, kRefuses},
    {Reason::FolderNotMade, kRefuses},
    {Reason::NoSpace, kRefuses},
    {Reason::GaveWay, kRefuses},
    {Reason::IndexStartsElsewhere, kRefuses},
    {Reason::IndexHeadDiffers, kRefuses},
    {Reason::IndexSpanDiffers, kRefuses},
    {Reason::IndexSizeDiffers, kRefuses},
    {Reason::IndexOtherBytes, kRefuses},
};

} // namespace

// Returns the row's text with its %1 still in place; filling it is left to the caller, as explain
// does.
QString english(Reason reason)
{
    for (const Row &row : kRows)
        if (row.reason == reason)
            return QString::fromUtf8(row.english);
    // Empty means that the table has no row for the reason, which explain takes as the sign to use
    // the general words.
    return QString();
}

// Judges by content, never by the file's extension. An empty result means only that there is
// nothing to say here: the file starts like a ZIP or could not be opened, and the refusal's reason
// must speak instead.
QString notAZip(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = file.size();
    // Enough for every test below: the furthest one looks at bytes 257 to 261. Only this much is
    // read, whatever the size of the archive.
    const QByteArray head = file.read(512);
    if (size == 0)
        return QStringLiteral("the file is empty (0 bytes), not a ZIP");
    // An end record alone: a ZIP made of nothing, from a wrong folder or an empty selection.
    if (head.startsWith("PK\x05\x06"))
        return QStringLiteral("it is a ZIP with no entries, an update that installs nothing: zip "
                              "the patch's files (cd into their folder, then zip -r "
                              "../patch.zip .)");
    // Must come after the test for a lone end record, which starts with the same two letters. What
    // is wrong further inside such a file is for the refusal's reason to tell.
    if (head.startsWith("PK"))
        return QString();
    // The xz literal is in two pieces because a hex escape takes every hex digit that follows: in
    // one piece, the 7 would be read as part of \xfd.
    const struct
    {
        // Compared up to its terminating zero, so a signature listed here cannot contain a zero
        // byte.
        const char *magic;
        const char *what;
    } formats[] = {
        {"\x1f\x8b", "a gzip file (a .tar.gz?)"},
        {"BZh", "a bzip2 file (a .tar.bz2?)"},
        {"\xfd"
         "7zXZ",
         "an xz file (a .tar.xz?)"},
        {"Rar!", "a RAR archive"},
        {"7z\xbc\xaf", "a 7-Zip archive"},
    };
    for (const auto &format : formats) {
        if (head.startsWith(format.magic))
            return QStringLiteral("it is %1, not a ZIP: the updater installs ZIP archives only; "
                                  "pack the files with zip")
                .arg(QLatin1String(format.what));
    }
    // A tar archive has no mark at its start; its "ustar" stands at offset 257, after the name and
    // other fields of the first header. The size test makes sure those five bytes were read.
    if (head.size() > 262 && head.mid(257, 5) == "ustar")
        return QStringLiteral("it is a tar archive, not a ZIP: the updater installs ZIP archives "
                              "only; pack the files with zip");
    const bool text = std::all_of(head.cbegin(), head.cend(), [](char c) {
        // The cast matters where char is signed: the first byte of an accented letter in UTF-8,
        // 0xC3, would be -61 and count as a control character. With it, bytes from 0x80 up pass as
        // text, while a zero byte, common in binary files, does not.
        return c == '\n' || c == '\r' || c == '\t' || uchar(c) >= 0x20;
    });
    // The first 40 bytes are quoted so that the operator recognises the file, a checksum list for
    // instance. simplified turns line breaks into single spaces, which keeps the message on one
    // line.
    if (text)
        return QStringLiteral("it is text, not a ZIP (it starts \"%1\"): name the ZIP of the "
                              "patch")
            .arg(QString::fromUtf8(head.left(40)).simplified());
    // Reached by binary files with no known start, including a ZIP with something else in front of
    // it, such as a self-extracting program that begins with "MZ".
    return QStringLiteral("it is not a ZIP (it does not start as one): name the ZIP of the patch");
}

QString explain(const QString &path, const Outcome &refusal)
{
    // This local hides the function of the same name, hence the qualified call below.
    QString english = notAZip(path);
    if (english.isEmpty())
        english = RefusalWords::english(refusal.reason);
    // With the reason Link and the first detail "data/a.txt", the text becomes: entry "data/a.txt"
    // is a link. The quotes are added here, so that "(unnamed)" appears without them and cannot be
    // taken for a file's name.
    if (english.contains(QStringLiteral("%1")))
        english = english.arg(refusal.details.isEmpty()
                                  ? QStringLiteral("(unnamed)")
                                  : QStringLiteral("\"%1\"").arg(refusal.details.first()));
    // Still empty when the file starts like a ZIP, or cannot be opened, and the reason has no row.
    if (english.isEmpty())
        english = QString::fromUtf8(kRefuses);
    // The three values go in with a single call, which replaces them in one pass. Chained calls
    // would take a "%2" in the path or in an entry's name for a placeholder and put the next value
    // there.
    return QStringLiteral("%1: %2. Players would see \"%3\"").arg(path, english, refusal.message);
}

} // namespace RefusalWords
