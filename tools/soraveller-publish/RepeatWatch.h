#pragma once

#include "ToolOutput.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The archives of a server seen so far, to tell when one repeats an earlier one byte for byte:
// the same update published twice, which players would download and install again. Only
// archives of the same size are ever hashed for it.
class RepeatWatch
{
public:
    explicit RepeatWatch(ToolOutput::Progress progress = {});

    // The name of an earlier archive with the same bytes, or empty; then remembers this one.
    // blake2b, when known, spares a pass; path is read for it otherwise, and only when an
    // earlier archive has the same size.
    QString earlierCopy(const QString &name, const QString &path, qint64 size,
                        const QByteArray &blake2b = {});
    // The line a repeat is reported with.
    static QString warning(const QString &name, const QString &earlier);

private:
    struct Seen
    {
        QString name;
        QString path;
        qint64 size = 0;
        QByteArray blake2b; // empty until needed
    };
    QByteArray hashOf(Seen &seen) const;

    ToolOutput::Progress m_progress;
    QList<Seen> m_seen;
};
