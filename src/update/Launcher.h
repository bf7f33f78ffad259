#pragma once

#include <QString>

// Starts a program without waiting for it and without keeping any handle to it.
class Launcher
{
public:
    virtual ~Launcher() = default;
    virtual bool startDetached(const QString &path) = 0;
};
