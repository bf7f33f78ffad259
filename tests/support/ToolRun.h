#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// One of our programs run to its end as a process of its own, the way an operator runs it: what
// it printed, how it ended, and the most memory it held (its peak resident set), measured by GNU
// time as the benchmark measures it. Not by the test itself: a child started from the test's
// own large process inherits that process's high-water mark into its account. Proxy settings
// are left out of its environment: a test speaks to loopback only.
struct ToolRun
{
    int exitCode = -1; // -1: it did not start, was killed or outlasted the limit
    QByteArray out;
    QByteArray err;
    qint64 peakKiB = -1; // -1: not measured (GNU time is not installed)

    // interruptWhen, when given, is asked while the program runs; once it answers true the
    // program gets SIGINT, as from Ctrl-C on its terminal.
    static ToolRun run(const QString &program, const QStringList &arguments, int limitSeconds = 240,
                       const std::function<bool()> &interruptWhen = {});
};
