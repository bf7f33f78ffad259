#pragma once

#include "formats/ZipDirectory.h"
#include "util/Outcome.h"

class QIODevice;

// The other half of a ZIP: the local header in front of each entry's data. libarchive writes
// what the local headers and the data say, the checks read the directory; an archive whose two
// halves tell different stories (another name, method, size, checksum or flags, a link field
// only one of them carries, entries that overlap or leave bytes between them that no entry
// explains, a second directory hidden there) is refused whole.
namespace ZipLocals {

// Succeeds when every entry of the directory has its local header where the directory says,
// agreeing with it, and the entries with their data (and data descriptors) fill the archive
// from its first byte after any prefix up to the directory, exactly.
Outcome check(QIODevice &archive, const ZipDirectory::Facts &directory);

} // namespace ZipLocals
