#pragma once

#include "util/Outcome.h"

#include <QSet>
#include <QStringList>

// Makes a set of freshly written files durable at the cost of those files alone: writeback of
// each starts as soon as it is written (so the disk works while the next one is extracted),
// flushFiles() waits for all of them, and flushFolders() for the folders that name them once
// they have their final names. Cheaper than flushing the whole file system, which would also
// wait for the downloaded archive and for other programs.
class Durability
{
public:
    // Files are written under root; folders between them and root may be new and are synced too.
    explicit Durability(QString root) : m_root(std::move(root)) {}

    // The file's bytes are all written: its writeback starts.
    void written(const QString &path);
    Outcome flushFiles();
    Outcome flushFolders();

private:
    static Outcome failed();

    QString m_root;
    QStringList m_files;
    QSet<QString> m_folders;
};
