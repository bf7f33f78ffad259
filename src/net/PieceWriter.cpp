#include "net/PieceWriter.h"

#include "net/BodyGuard.h"
#include "net/FileHasher.h"
#include "net/PartFile.h"

#include <algorithm>

PieceWriter::PieceWriter(PartFile &part, BodyGuard &guard) : m_part(part), m_guard(guard) {}

PieceWriter::~PieceWriter() = default;

bool PieceWriter::openToAppend()
{
    if (!m_file.isOpen() && !m_part.openToAppend(m_file))
        return false;
    m_hasher = std::make_unique<FileHasher>(m_part.path());
    m_hasher->grownTo(m_written); // what the earlier attempt saved
    return true;
}

bool PieceWriter::openAfresh()
{
    m_written = 0;
    if (!m_part.openAfresh(m_file))
        return false;
    m_hasher = std::make_unique<FileHasher>(m_part.path());
    return true;
}

void PieceWriter::restart()
{
    m_hasher.reset();
    m_tail.clear();
    m_written = 0;
}

// Why a write or flush of the .part failed, in words the operator can act on. Qt reports a write
// the system cut short as "Unknown error"; asked to write the rest once more, the system names
// the reason itself, and a full disk is said as such.
QString PieceWriter::whyNotWritten()
{
    if (m_file.error() == QFileDevice::NoError || m_file.error() == QFileDevice::UnspecifiedError)
        m_file.flush();
    if (m_file.error() == QFileDevice::ResourceError)
        return QStringLiteral("No queda espacio en el disco (%1)").arg(m_file.errorString());
    if (m_file.error() == QFileDevice::NoError || m_file.error() == QFileDevice::UnspecifiedError)
        return QStringLiteral("Error de escritura sin causa conocida en %1").arg(m_file.fileName());
    return m_file.errorString();
}

Outcome PieceWriter::take(const char *data, qint64 size, bool last)
{
    // A piece begun in an earlier read is completed first; whole pieces then go straight from
    // the read buffer to the file, and only a short tail is kept.
    if (!m_tail.isEmpty()) {
        const qint64 taken = std::min(kPiece - qint64(m_tail.size()), size);
        m_tail.append(data, taken);
        data += taken;
        size -= taken;
        if (m_tail.size() == kPiece || last) {
            const Outcome written = writePieces(m_tail.constData(), m_tail.size());
            m_tail.clear();
            if (!written.ok())
                return written;
        }
    }
    const qint64 whole = last ? size : size / kPiece * kPiece;
    if (whole > 0)
        if (const Outcome written = writePieces(data, whole); !written.ok())
            return written;
    if (size > whole)
        m_tail.append(data + whole, size - whole);
    // A tail held back still counts against the bound: an endless body is stopped at once.
    const Outcome sized = m_guard.checkSize(double(m_written + m_tail.size()));
    if (!sized.ok())
        return sized;
    // The hasher reads what the kernel holds: hand it the bytes, then tell it.
    if (!m_file.flush())
        return Outcome::failure(ErrorKind::Disk, whyNotWritten());
    if (m_hasher)
        m_hasher->grownTo(m_written);
    return Outcome::success();
}

Outcome PieceWriter::writePieces(const char *data, qint64 size)
{
    const Outcome allowed = m_guard.allowWrite(m_written + size, size);
    if (!allowed.ok())
        return allowed;
    // A disk that refuses a write is most likely full: the .part goes rather than keep it full.
    if (m_file.write(data, size) != size)
        return Outcome::failure(ErrorKind::Disk, whyNotWritten());
    m_written += size;
    return Outcome::success();
}

Outcome PieceWriter::finish(std::function<void(const QByteArray &)> hashed)
{
    if (!m_file.flush())
        return Outcome::failure(ErrorKind::Disk, whyNotWritten());
    m_file.close();
    if (m_hasher)
        m_hasher->finish(m_written, std::move(hashed));
    else
        hashed(QByteArray());
    return Outcome::success();
}

void PieceWriter::abandon(bool keep)
{
    m_hasher.reset();
    // Whole pieces stay in the .part for the next attempt; a torn one is dropped there.
    if (m_file.isOpen()) {
        if (keep)
            m_file.flush();
        m_file.close();
    }
}
