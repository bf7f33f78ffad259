#pragma once

#include "util/EventLog.h"

#include <QFile>
#include <QString>

// soraveller.log beside the executable: one line per event, UTC time first, appended and never
// flushed to disk (it must not cost the update any time). Kept under a size by rolling the full
// file over to soraveller.log.1.
class FileEventLog final : public EventLog
{
public:
    static constexpr qint64 kMaxBytes = 1 << 20;

    explicit FileEventLog(const QString &folder, qint64 maxBytes = kMaxBytes);

    void record(const QString &event) override;

    // The event as one line in any reader: every control character (C0 and C1, NEL among them),
    // the Unicode line and paragraph separators and the bidirectional controls written as
    // \u{XXXX}, a line feed, carriage return and tab as \n, \r and \t.
    static QString escaped(const QString &event);

    static QString fileName() { return QStringLiteral("soraveller.log"); }
    // Where the full file goes when the log rolls over.
    static QString rolledName() { return fileName() + QStringLiteral(".1"); }

private:
    bool open();

    QString m_path;
    QString m_rolledPath;
    qint64 m_maxBytes;
    QFile m_file;
    bool m_broken = false; // gave up after a failed open: the run goes on without a log
};
