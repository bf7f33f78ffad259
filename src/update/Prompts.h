#pragma once

#include <QString>

// The program's message boxes, application-modal, in Spanish.
class Prompts
{
public:
    virtual ~Prompts() = default;

    // Yes and No, no icon; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &prompt) = 0;
    // OK alone, no icon.
    virtual void inform(const QString &title, const QString &prompt) = 0;
    // OK with the exclamation icon, under the program's own title.
    virtual void warn(const QString &prompt) = 0;
};
