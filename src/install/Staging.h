#pragma once

#include "install/StagingJournal.h"
#include "util/Durability.h"
#include "util/Outcome.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

// The files of one archive on their way into the game folder. Each is written as a hidden
// temporary beside the file it will replace, and none is placed until every one is written,
// checked and on the disk; then all are placed by renames alone. Until then the folder holds
// exactly what it held, and an install that fails takes every temporary back out, with the
// folders it made. Should the program be ended in the middle, AbruptEnd removes them; should it
// be killed, the next start does, from the journal each is noted in before it is made.
class Staging
{
public:
    explicit Staging(QString root);
    // Abandons whatever was not placed.
    ~Staging();
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    // Runs make(), which creates newFolders (absolute, parents first) and, for a file, its
    // temporary; all are recorded before anything else can happen to them. An empty finalPath
    // stands for a folder entry, which has no temporary. order places the files in the
    // archive's order whatever order they were written in. Safe from several threads at once.
    bool make(const QString &finalPath, const QStringList &newFolders,
              const std::function<bool()> &make, qsizetype order = 0);
    // The temporary of finalPath holds all its bytes. Safe from several threads at once.
    void written(const QString &finalPath);

    // Every temporary flushed, then each renamed over its file, then the folders flushed. A
    // rename that fails leaves the files placed before it in place (the install is not counted,
    // so the next run installs the archive again) and takes the rest out.
    Outcome place();
    // Every temporary removed, then every folder made, newest first, when it is empty.
    void abandon();

private:
    struct File
    {
        QString temporary;
        QString final;
        qsizetype order = 0;
    };

    QString m_root;
    QList<File> m_files;
    QStringList m_folders; // made by the install, in the order they were made
    Durability m_durability;
    StagingJournal m_journal;
    bool m_noted = false; // the journal names something of this install
    std::mutex m_mutex;   // the writers of several threads record here
};
