#pragma once

#include "util/Outcome.h"

#include <QSet>
#include <QStringList>

// Makes a set of freshly written files durable at the cost of those files alone: writeback of
// each starts as soon as it is written (so the disk works while the next one is extracted), and
// commit() waits for all of them and for the folders that name them. Cheaper than flushing the
// whole file system, which would also wait for the downloaded archive and for other programs.
class Durability
{
public:
    // Files are placed under root; folders between them and root may be new and are synced too.
    explicit Durability(QString root) : m_root(std::move(root)) {}

    // The file now stands under its final name.
    void placed(const QString &path);
    Outcome commit();

private:
    QString m_root;
    QStringList m_files;
    QSet<QString> m_folders;
};
