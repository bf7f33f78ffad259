#pragma once

#include <QString>
#include <QStringList>

// What went wrong, as a value the caller can act on; the message is for the player's log or box.
enum class ErrorKind {
    None,
    Network,     // refused, dropped, DNS, TLS
    HttpStatus,  // the server answered, but not with the file
    Timeout,     // no byte within the stall or fetch limit
    Disk,        // a file could not be created, written or renamed
    Signature,   // the archive is not proven authentic
    Archive,     // damaged, refused or not extractable
    Config,      // a setting is missing or malformed
    Cancelled,
};

// Why an archive, an entry of it or its index is refused or cannot be placed: one value for each
// refusal, so that a reader (the operator's tool, a test) acts on the code and never on the
// player's words. The player's sentence for each is PlayerWords::reason(); what a sentence names
// (the entry, a character, a number, a lower layer's own text) travels in Outcome::details, in
// the order its group's comment gives. A new reason is added here, worded there, decided where it
// arises and explained in the operator's tool.
enum class Reason {
    None,

    // The archive as a whole. Details: the reader's or the system's error for NotACompleteZip,
    // ArchiveDamaged and ArchiveUnreadable; the directory's count and the entries read for
    // EntryCountDiffers.
    NotACompleteZip,
    ArchiveDamaged,
    ArchiveUnreadable,
    UnreadableName,
    ArchiveChanged, // between the checks and the install
    EntryCountDiffers,
    TooLarge, // larger than a download may be

    // The directory and its end records. Details: the entry for EntryUnplaced.
    BytesAfterEnd,
    NoEndRecord,
    CommentHoldsRecords,
    Zip64Missing,
    Zip64Invalid,
    SeveralDisks,
    Zip64Disagrees,
    TwoEntryCounts,
    DirectoryMisplaced,
    DirectoryCut,
    DirectoryShort,
    DirectoryEntryOverruns,
    EntryUnplaced,
    DirectoryLong,

    // The local headers against the directory. Details: the entry for every Local* reason.
    ZipInFront,
    BytesBeforeDirectory,
    LocalOverlaps,
    LocalGapBefore,
    LocalHeaderMissing,
    LocalOtherName,
    LocalHeaderCut,
    LocalOtherFlags,
    LocalOtherMethod,
    LocalLinkInOne,
    LocalOtherSizes,
    LocalOtherDescriptor,

    // The entry's groups: the entry (as Refusal::shown shows it) is the first detail of each
    // reason up to the room on the disk.
    // An entry as the archive has it. Then: the reader's error for EntryUnreadable.
    Link,
    NotAFileKind,
    OwnPlace,
    Encrypted,
    EntryUnreadable,
    NotTheDirectorys,

    // An entry's name (EntryName::split). Then: the character for ForbiddenCharacter.
    AbsolutePath,
    DriveLetter,
    NameTooLong,
    ClimbsOut,
    ControlCharacters,
    DeviceName,
    StreamName,
    ForbiddenCharacter,
    TrailingDotOrSpace,
    ShortNameForm,
    NoName,

    // An entry's bytes. Then: the reader's or zlib's error for EntryDamaged, the method's number
    // for NoSpanMethod.
    EntryDamaged,
    MoreDataThanDeclared,
    SpanEndsEarly,
    SpanTrailingData,
    SpanIncomplete,
    SpanHeadMismatch,
    NotTheIndexed,
    ChangedWhileRead,
    FolderWithData,
    NoSpanMethod,

    // Where an entry lands. Then: the earlier entry for WrittenTwice, the writer's error for
    // WriteFailed.
    NeedsFolderAtFile,
    ThroughLink,
    AtFolder,
    AtNonFile,
    WrittenTwice,
    NeedsFolderAtOwnFile,
    Irreplaceable,
    PathTooLongHere,
    NotWritten,
    WriteFailed,
    FolderNotMade,

    // The room on the disk.
    NoSpace,
    GaveWay,

    // The signed index against the archive. Details: the entry as stored for the first three,
    // the indexed size and the archive's for IndexSizeDiffers.
    IndexStartsElsewhere,
    IndexHeadDiffers,
    IndexSpanDiffers,
    IndexSizeDiffers,
    IndexOtherBytes,

    Count // not a reason: one past the last
};

struct Outcome
{
    ErrorKind kind = ErrorKind::None;
    QString message;
    Reason reason = Reason::None;
    QStringList details;

    bool ok() const { return kind == ErrorKind::None; }
    static Outcome success() { return {}; }
    static Outcome failure(ErrorKind k, QString why) { return {k, std::move(why), {}, {}}; }
};
