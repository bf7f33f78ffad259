#pragma once

#include "util/Platform.h"

#include <QString>

// Starts a program without waiting for it and without keeping any handle to it.
class Launcher
{
public:
    virtual ~Launcher() = default;
    // Started or not; when not, the kind of problem for the player and the system's own words
    // for the operator's log.
    virtual Platform::ProgramStart startDetached(const QString &path) = 0;
};
