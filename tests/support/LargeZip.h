#pragma once

#include <QString>

// A large ZIP archive written as a stream and never held in memory: stored entries of bytes that
// do not compress, as a game's packed data. For what must work in bounded memory.
namespace LargeZip {

bool write(const QString &path, int files, qint64 bytesEach);

} // namespace LargeZip
