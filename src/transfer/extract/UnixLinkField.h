#pragma once

#include <QByteArray>

#include <optional>

class QIODevice;

// PKWARE's Unix extra field (0x000d) follows its fixed part (times, owner) with the name a hard
// or symbolic link points to, or a device's numbers. libarchive reads only the fixed part, so
// this is the one place such an entry shows.
namespace UnixLinkField {

// The stored name of the first entry in the central directory whose Unix field carries more
// than the fixed part; nothing when none does or when the directory cannot be followed: what
// libarchive reads from such an archive holds no link either.
std::optional<QByteArray> firstLinkedEntry(QIODevice &archive);

} // namespace UnixLinkField
