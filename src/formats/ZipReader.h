#pragma once

#include "formats/ArchiveNames.h"
#include "util/Platform.h"

#include <QString>

#include <cstddef>
#include <functional>

struct archive;
struct archive_entry;

// One pass over a ZIP archive through libarchive, with the entries' names decoded whatever
// system made the archive. Only an archive with an intact central directory opens, so a
// truncated download is refused before its first entry rather than after its last readable one.
//
// While a reader lives, its thread works in a UTF-8 character locale: libarchive converts
// UTF-8-flagged names into the current locale and leaves the others as raw bytes, and under
// the player's locale the first could fail.
class Crc32;

class ZipReader
{
public:
    enum class Kind { File, Folder, Symlink, Hardlink, Other };
    enum class Step { Entry, End, Failed };

    // How much each read takes from the file. A reader that goes through every byte wants large
    // reads; one that reads only headers, or only some entries, reads a whole block at each
    // entry it seeks to, and wants small ones.
    static constexpr std::size_t kWholeReads = 1 << 20;
    static constexpr std::size_t kSkimmingReads = 64 << 10;

    // Who checks each entry's CRC-32. The library checks it against the local header; a caller
    // that sums every byte it reads against the directory's value (which the local header must
    // equal) needs no second sum, which costs as much as a third of inflating.
    enum class Sums { Library, Caller };

    explicit ZipReader(const QString &archivePath, std::size_t readBlock = kWholeReads,
                       Sums sums = Sums::Library);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool isOpen() const { return m_archive != nullptr; }
    // The library's account of the last failure, for the reason of a refusal.
    QString error() const { return m_error; }
    Step next();

    // Of the current entry. A name with no valid form comes back empty.
    QString name() const;
    // The name's bytes as the archive's directory stores them.
    QByteArray rawName() const;
    Kind kind() const;
    bool encrypted() const;
    // The library's name for the entry's format and compression method, such as
    // "ZIP 2.0 (deflation)": entries that share it are read by the same decoder.
    QString method() const;
    // Reads the start of the entry's data, or all of it: a method the library cannot read, a
    // missing password or a damaged first block shows at the start, a bad checksum only at the
    // end. crc, when given, takes in every byte read.
    bool probeData(bool wholeEntry, Crc32 *crc = nullptr);
    // Hands the current entry's data to take, block by block in order; false when the data is
    // damaged or comes out of order, or take returns false.
    bool readData(const std::function<bool(const char *data, qint64 size)> &take);

    archive *handle() const { return m_archive; }

    // A stored name's text: UTF-8 when it is valid UTF-8, else the DOS code page.
    static QString decodeName(const QByteArray &raw);
    archive_entry *entry() const { return m_entry; }

private:
    bool fail(const QString &fallback);

    Platform::Utf8Names m_utf8Names;
    ArchiveNames m_names;
    archive *m_archive = nullptr;
    archive_entry *m_entry = nullptr;
    QString m_error;
};
