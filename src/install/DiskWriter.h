#pragma once

#include "install/InstallPlan.h"
#include "install/Staging.h"
#include "util/Outcome.h"

#include <QString>

#include <functional>

struct archive;
struct archive_entry;

// Writes entries of an install plan as Staging's temporaries, through libarchive's disk writer:
// no ".." and no writing through a link, checked by the library on the very paths it opens.
// Whatever the bytes come from, an entry is written the same way, and nothing is placed here:
// the staging places them all once every writer has finished. Several writers, one a thread,
// may share one staging.
class DiskWriter
{
public:
    DiskWriter(const InstallPlan &plan, Staging &staging);
    ~DiskWriter();
    DiskWriter(const DiskWriter &) = delete;
    DiskWriter &operator=(const DiskWriter &) = delete;

    bool isOpen() const { return m_writer != nullptr; }

    // Entry index of the plan, described by header (its mode and path are set here); copy hands
    // a file's bytes to write(), and says whether they were the right ones. foldersMade: the new
    // folders the entry needs were made already (makeFolders). rewrittenLater: a later entry
    // writes the same file, so this one's flush is left to it (on Windows a flush still holding
    // the file would keep the later entry from making it again).
    Outcome stage(qsizetype index, archive_entry *header, const std::function<Outcome()> &copy,
                  bool foldersMade = false, bool rewrittenLater = false);
    // A folder entry, from the plan alone.
    Outcome stageFolder(qsizetype index);
    // Only the new folders entry index needs, noted before they are made.
    Outcome makeFolders(qsizetype index);
    // Bytes of the entry being staged; false when they could not be written.
    bool write(const void *block, size_t size, qint64 offset);
    // Why the last write failed.
    QString error() const;

    // The writer closed: every file it wrote is complete.
    Outcome finish();

private:
    const InstallPlan &m_plan;
    archive *m_writer = nullptr;
    Staging &m_staging;
};
