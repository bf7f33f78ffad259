#pragma once

#include "ServerFolder.h"
#include "ToolOutput.h"
#include "util/Outcome.h"

#include <QString>

class MinisignSigner;

// index: the indices of a release published before they existed, added beside its archives.
// Each archive's own signature is verified with the key first, and an archive that does not
// verify gets no index; an index already there stays unless it does not verify. An index is
// written as version 2, with each file's chunks: an archive with deflated entries is first
// replaced by its form in chunks (ChunkedArchive) and signed again, when the secret key is the
// one that signed it; an archive signed by another accepted key stays as it is, with an index
// of version 1, since its players may trust that key alone. Archives without deflated entries
// and their signatures are only read. One line per archive and a last line with the figures.
class IndexCommand
{
public:
    IndexCommand(ToolOutput::Lines out, ToolOutput::Progress progress);

    // What can be known before the key: the folder and its count.
    Outcome read(const QString &serverFolder);
    Outcome run(const MinisignSigner &signer, qint64 timestamp);
    // Keys besides the secret key's whose archives are indexed too, as a PublicKey setting lists
    // them; their indices are signed again with the secret key.
    void acceptKeys(const QString &keys) { m_accepted = keys; }

private:
    // The line of one archive; false when it is a fault.
    bool indexOne(const MinisignSigner &signer, qint64 timestamp, const QString &name);
    // The index in chunks of an archive the secret key signed, the archive replaced and signed
    // again first when it is cut anew; what was done to it, in words, in done.
    Outcome writeInChunks(const MinisignSigner &signer, qint64 timestamp, const QString &name,
                          QString *done);

    ToolOutput::Lines m_out;
    ToolOutput::Progress m_progress;
    QString m_path;
    ServerFolder m_folder{QString()};
    int m_written = 0;
    int m_kept = 0;
    int m_resigned = 0;
    QString m_accepted;
};
