#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <optional>

class QIODevice;

// A ZIP's central directory, read strictly: the one directory the end record (or its Zip64 form)
// names, every entry it counts and nothing more, its bytes exactly as long as stated, nothing
// after the end record but its comment. It tells what libarchive does not: which system made
// each entry (so whether its attributes hold a Unix mode), and PKWARE's Unix extra field
// (0x000d), whose part after the fixed one (times, owner) names what a hard or symbolic link
// points to, or a device's numbers. libarchive reads only the fixed part, so this is the one
// place such an entry shows; a directory that cannot be followed is therefore a refusal, never
// a silent "no links".
namespace ZipDirectory {

struct Entry
{
    QByteArray name;
    QByteArray extra;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    quint64 localOffset = 0; // from the archive's first byte, after any prefix
};

struct Facts
{
    // Why the directory cannot be trusted; success when it is whole and consistent.
    Outcome verdict;
    QList<Entry> entries; // in the directory's order
    qint64 prefix = 0;    // bytes before the archive, such as a self-extractor's stub
    qint64 directoryStart = 0;
    // The stored name of the first entry whose Unix field carries more than the fixed part.
    std::optional<QByteArray> linkedEntry;
    // Permission bits by stored name, for the entries a Unix system made.
    QHash<QByteArray, quint32> unixModes;
};

// The extra field that carries the sizes and offsets too large for a header's fixed part.
constexpr quint32 kZip64Field = 0x0001;

Facts read(QIODevice &archive);

// The entries in the order of their places in the archive, which is the order libarchive walks
// them in.
QList<const Entry *> byPlace(const Facts &facts);

// Whether an entry's extra fields carry a Unix field with link or device data.
bool carriesLink(const QByteArray &extra);

// Little-endian, of size bytes at at; callers check the bounds.
quint64 le(const QByteArray &bytes, qsizetype at, int size);

} // namespace ZipDirectory
