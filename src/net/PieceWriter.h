#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QFile>

#include <functional>
#include <memory>

class BodyGuard;
class FileHasher;
class PartFile;

// An archive's body on its way into the .part: written in whole pieces of 1024 bytes straight
// from the read buffer (a short tail waits for the rest of its piece), every byte held to the
// guard's bounds and room, the file hashed on its own thread as it grows. What it writes is what
// a resume may keep: whole pieces only.
class PieceWriter
{
public:
    static constexpr qint64 kPiece = 1024;

    PieceWriter(PartFile &part, BodyGuard &guard);
    ~PieceWriter();

    // The bytes an earlier attempt kept, which a resumed body follows.
    void keep(qint64 kept) { m_written = kept; }
    // Goes on after the kept bytes, or starts the .part afresh.
    bool openToAppend();
    bool openAfresh();

    // Bytes in the .part (resumed ones included) and the tail held back.
    qint64 written() const { return m_written; }
    qint64 held() const { return m_tail.size(); }
    // An attempt that starts over counts from nothing.
    void restart();

    // Takes size bytes of the body; last: the body has ended, and its tail is written too. A
    // failure means the .part must go: a full disk or a bound passed.
    Outcome take(const char *data, qint64 size, bool last);
    // Every byte on the disk and the file closed; then, unless that failed, hashed receives its
    // hash (empty: the install hashes the archive itself) on the hashing thread, once it is
    // done: the caller's thread is not held meanwhile.
    Outcome finish(std::function<void(const QByteArray &)> hashed);
    // The attempt ends unfinished: the whole pieces stay (keep) for a resume, or not.
    void abandon(bool keep);

private:
    Outcome writePieces(const char *data, qint64 size);
    QString whyNotWritten();

    PartFile &m_part;
    BodyGuard &m_guard;
    QFile m_file;
    std::unique_ptr<FileHasher> m_hasher;
    QByteArray m_tail; // the start of a piece that has not fully arrived
    qint64 m_written = 0;
};
