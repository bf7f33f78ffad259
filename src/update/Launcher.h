#pragma once

#include "util/Outcome.h"

#include <QString>

// Starts a program without waiting for it and without keeping any handle to it.
class Launcher
{
public:
    virtual ~Launcher() = default;
    // Why it could not be started, when it could not: for the operator's log.
    virtual Outcome startDetached(const QString &path) = 0;
};
