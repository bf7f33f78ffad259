#pragma once

#include "util/Outcome.h"

#include <QString>
#include <QStringList>

// The operator's tool's arguments: one command, its operands and options, checked whole before
// any work starts, so that a wrong call costs nothing and says what is wrong.
struct CommandLine
{
    enum class Command { Help, Version, Keygen, Add, Check, Index };

    Command command = Command::Help;
    QStringList operands; // after the command's name
    QString secretKey;
    QString publicKey;
    QString passwordFile;
    QString publishedFolder;
    bool noPassword = false;
    QString timeText;             // --time-limit as given
    qint64 timeLimitSeconds = -1; // and as a number; negative: the check's own

    // A failure names what is wrong; the caller shows it with the usage.
    static Outcome parse(const QStringList &arguments, CommandLine *line);
    static const char *usage();
};
