#pragma once

#include "update/Prompts.h"
#include "util/PlayerWords.h"

// The player's message boxes: application-modal, Spanish buttons, Enter for Yes, Escape for No.
class MessageBoxPrompts final : public Prompts
{
public:
    bool askYesNo(const QString &title, const QString &prompt) override;
    void inform(const QString &title, const QString &prompt) override;
    void warn(const QString &prompt) override;

    static QString programTitle() { return PlayerWords::programTitle(); }
};
