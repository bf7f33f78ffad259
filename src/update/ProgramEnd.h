#pragma once

// Ends the updater at once: nothing is saved or closed first and no later statement runs.
// Test doubles record the call instead; callers return straight after it.
class ProgramEnd
{
public:
    virtual ~ProgramEnd() = default;
    virtual void endNow() = 0;
};
