#pragma once

#include "Launcher.h"
#include "ProgramEnd.h"

// The production forms of the process seams.
class ImmediateExit final : public ProgramEnd
{
public:
    void endNow() override;
};

class DetachedLauncher final : public Launcher
{
public:
    bool startDetached(const QString &path) override;
};
