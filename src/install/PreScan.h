#pragma once

#include "formats/ZipDirectory.h"
#include "util/Outcome.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class ZipReader;

// Everything that can be known from an archive alone, with nothing written: it is a complete
// ZIP, and it holds only files and folders whose names stay below the extraction folder, none
// encrypted, none in a method that cannot be read, none at one of the updater's own places. Any entry that fails refuses the whole
// archive. The publisher's tool runs the same scan, so that it never signs an archive the updater
// would refuse.
class PreScan
{
public:
    enum class Kind { File, Folder };
    struct Entry
    {
        QString storedName; // as decoded from the archive
        QStringList path;   // its components, with "\" taken as a separator
        Kind kind = Kind::File;
        int unixMode = -1; // the permission bits a Unix system stored, when one made the entry
        qint64 size = -1;  // a file's bytes as the directory gives them; negative: not given
        quint32 crc = 0;   // the checksum the directory gives for a file's bytes
        bool inflated = false; // stored compressed: reading it costs more than copying
    };

    enum class Depth {
        Headers, // the names, and the first block of each file: what the updater checks
        Full,    // every byte and every checksum as well: what a publisher checks before signing
    };

    static Outcome run(const QString &archivePath, Depth depth, QList<Entry> *entries);

    // The rules an entry meets whichever way its bytes come (a whole archive, or a span of one),
    // with the same reasons: a readable name, safe components below the folder ("./" standing
    // for the folder itself), then none of the updater's own places.
    static Outcome checkName(const QString &decodedName, bool folder, Entry *entry);
    static Outcome checkPlace(const Entry &entry);

private:
    explicit PreScan(Depth depth);

    // What was read of one entry through libarchive, to hold against the directory.
    struct Walked
    {
        QByteArray rawName;
        std::optional<quint32> crc; // of all its bytes, when they were all read
    };

    Outcome scanEntry(ZipReader &reader, Entry *entry, Walked *walked);
    static Outcome checkKind(const ZipReader &reader, Entry *entry);
    static Outcome checkEncryption(const ZipReader &reader, const Entry &entry);
    Outcome probeMethod(ZipReader &reader, const Entry &entry, Walked *walked);
    static Outcome checkDirectory(const QString &archivePath, QList<Entry> &entries,
                                  const QList<Walked> &walked);
    static Outcome sameWalk(const ZipDirectory::Facts &facts, QList<Entry> &entries,
                            const QList<Walked> &walked);

    Depth m_depth;
    QSet<QString> m_provenMethods;
};
