#pragma once

#include "PlayersPath.h"
#include "RepeatWatch.h"
#include "ToolOutput.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class ServerFolder;

// check of a server folder on the operator's disk: Num.txt, and every archive it counts with its
// signature, each as the updater would take it; then what lies beyond the count or is named in
// another case. One line per archive and a last line with the count; a fault makes the outcome
// a failure, a warning (an archive that repeats an earlier one) does not.
class FolderCheck
{
public:
    FolderCheck(ToolOutput::Lines out, ToolOutput::Progress progress, QString publicKeyText);

    Outcome run(const QString &serverFolder);

    // A run of missing archives longer than this is one line, however long: a count typed with
    // a few digits too many must not print millions of lines.
    static constexpr qint64 kMissingLines = 3;

private:
    // Success when the updater would install the archive at path; otherwise why not.
    Outcome checkArchive(const QString &name, const QString &path) const;
    void checkCounted(const ServerFolder &folder);
    void reportStrays(const ServerFolder &folder);
    void fault(const QString &name, const QString &why);

    ToolOutput::Lines m_out;
    ToolOutput::Progress m_progress;
    QString m_publicKeyText;
    RepeatWatch m_repeats;
    PlayersPath m_path;
    QStringList m_unindexed; // accepted archives without an index
    int m_indexed = 0;       // archives whose index verifies
    int m_faults = 0;
    int m_warnings = 0;
};
