#pragma once

#include "ToolOutput.h"
#include "util/Outcome.h"

#include <QString>

// check of a server folder on the operator's disk: Num.txt, and every archive it counts with its
// signature, each as the updater would take it. One line per archive and a last line with the
// count; a fault makes the outcome a failure.
class FolderCheck
{
public:
    FolderCheck(ToolOutput::Lines out, ToolOutput::Progress progress, QString publicKeyText);

    Outcome run(const QString &serverFolder);

private:
    // Success when the updater would install the archive at path; otherwise why not.
    Outcome checkArchive(const QString &name, const QString &path) const;

    ToolOutput::Lines m_out;
    ToolOutput::Progress m_progress;
    QString m_publicKeyText;
};
