#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The operator's tool's arguments: one command, its operands and options, checked whole before
// any work starts, so that a wrong call costs nothing and says what is wrong.
struct CommandLine
{
    enum class Command { Help, Version, Keygen, Add, Resign, Check, Index };

    Command command = Command::Help;
    Command helpTopic = Command::Help; // with --help after a command: that command
    QStringList operands;              // after the command's name
    QString secretKey;
    QString publicKey;      // the first --public-key
    QStringList publicKeys; // every --public-key, in order: keys a check or index accepts
    QString passwordFile;
    QString publishedFolder;
    QString signedWith; // resign: the .pub of the key the present signature was made with
    QString sameAs;     // add: the published archive this one repeats on purpose
    QString remove;     // the last --remove
    QStringList removePaths; // add: every --remove, in order
    bool noPassword = false;
    bool newKey = false;
    bool yes = false;             // add: publish despite a warning
    qint64 index = -1;            // resign: N of ACTUALIZACION<N>.zip
    QString timeText;             // --time-limit as given
    qint64 timeLimitSeconds = -1; // and as a number; negative: the check's own

    // A failure names what is wrong, the wrong argument quoted.
    static Outcome parse(const QStringList &arguments, CommandLine *line);
    // The whole usage, or one command's part of it.
    static QByteArray usage(Command command = Command::Help);
};
