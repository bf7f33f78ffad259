#pragma once

#include "transfer/extract/InstallPlan.h"
#include "transfer/extract/Staging.h"
#include "util/Outcome.h"

#include <QString>

#include <functional>

struct archive;
struct archive_entry;

// Writes the entries of an install plan as Staging's temporaries, through libarchive's disk
// writer: no ".." and no writing through a link, checked by the library on the very paths it
// opens. Whatever the bytes come from, an entry is written the same way, and nothing is placed
// until finish().
class DiskWriter
{
public:
    explicit DiskWriter(const InstallPlan &plan);
    ~DiskWriter();
    DiskWriter(const DiskWriter &) = delete;
    DiskWriter &operator=(const DiskWriter &) = delete;

    bool isOpen() const { return m_writer != nullptr; }

    // Entry index of the plan, described by header (its mode and path are set here); copy hands
    // a file's bytes to write(), and says whether they were the right ones.
    Outcome stage(qsizetype index, archive_entry *header, const std::function<Outcome()> &copy);
    // Bytes of the entry being staged; false when they could not be written.
    bool write(const void *block, size_t size, qint64 offset);
    // Why the last write failed.
    QString error() const;

    // The writer closed, then every temporary placed; on any failure, every one removed.
    Outcome finish();
    void abandon();

private:
    const InstallPlan &m_plan;
    archive *m_writer = nullptr;
    Staging m_staging;
};
