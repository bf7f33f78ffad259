#pragma once

#include "formats/ZipDirectory.h"

#include <QByteArray>
#include <QHash>

// A ZIP's records given new compressed sizes and places, each value where the record keeps it:
// its fixed part, or the Zip64 field when the fixed part defers to it (0xFFFFFFFF). A value
// that no longer fits where the record keeps it is a failure, never a silent cut.
namespace ZipPatch {

// An entry's new place (from the archive's start, after any prefix) and compressed size.
struct Placed
{
    qint64 offset = 0;
    quint64 compressed = 0;
};

// A local header (its fixed part, name and extra field): the compressed size, unless a data
// descriptor carries it (the header then leaves it at zero).
bool local(QByteArray &header, const ZipDirectory::Entry &entry, quint64 compressed);
// A data descriptor in the form it has (with or without its signature, sizes of 4 or 8 bytes);
// an empty one is none.
bool descriptor(QByteArray &descriptor, quint64 compressed);
// The central directory's count records, each given its entry's new place and compressed size
// by its name; where the records end, or -1.
qsizetype central(QByteArray &directory, qsizetype count, const QHash<QByteArray, Placed> &placed);
// The end records after the directory: the Zip64 end record and its locator when there, then
// the end record, each pointing at the directory's new place.
bool end(QByteArray &tail, qint64 directoryOffset);

} // namespace ZipPatch
