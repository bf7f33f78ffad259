#pragma once

#include "update/Settings.h"
#include "util/EventLog.h"

#include <QString>

class Launcher;
class ProgramEnd;
class Prompts;
class Transfer;

// Everything the update run needs from outside the window, handed in by whoever builds it.
struct Services
{
    Prompts &prompts;
    ProgramEnd &programEnd;
    Launcher &launcher;
    Transfer &transfer;
    QString applicationFolder;
    Settings settings;
    EventLog &log = EventLog::discard(); // the operator's account of the run
};
