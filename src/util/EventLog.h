#pragma once

#include <QString>

class QUrl;

// Where the program tells an operator what it did and why something failed: requests, verdicts,
// installs, the client's start. Nothing the player sees goes through here, and a log that
// cannot be written never changes the run.
class EventLog
{
public:
    virtual ~EventLog() = default;
    virtual void record(const QString &event) = 0;

    // A log that keeps nothing, for whoever is given none.
    static EventLog &discard();

    // An address as a log shows it: never its user or password, its host in ASCII (punycode),
    // so that a name made to look like another cannot pass for it.
    static QString address(const QUrl &url);
};
