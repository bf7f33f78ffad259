#pragma once

#include "update/Launcher.h"
#include "update/ProgramEnd.h"

// The production forms of the process seams.
class ImmediateExit final : public ProgramEnd
{
public:
    void endNow() override;
};

class DetachedLauncher final : public Launcher
{
public:
    Platform::ProgramStart startDetached(const QString &path) override;
};
