#pragma once

#include <QString>

// What went wrong, as a value the caller can act on; the message is for the player's log or box.
enum class ErrorKind {
    None,
    Network,     // refused, dropped, DNS, TLS
    HttpStatus,  // the server answered, but not with the file
    Timeout,     // no byte within the stall or fetch limit
    Disk,        // a file could not be created, written or renamed
    Signature,   // the archive is not proven authentic
    Archive,     // damaged, refused or not extractable
    Config,      // a setting is missing or malformed
    Cancelled,
};

struct Outcome
{
    ErrorKind kind = ErrorKind::None;
    QString message;

    bool ok() const { return kind == ErrorKind::None; }
    static Outcome success() { return {}; }
    static Outcome failure(ErrorKind k, QString why) { return {k, std::move(why)}; }
};
