#pragma once

#include "update/Launcher.h"
#include "update/ProgramEnd.h"
#include "update/Prompts.h"
#include "util/EventLog.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Message boxes answered from a script, with a record of every box that was asked.
class ScriptedPrompts : public Prompts
{
public:
    struct Shown
    {
        QString kind; // "yesno", "inform", "warn"
        QString title;
        QString prompt;
    };

    // Answers for the Yes/No boxes, in order; an exhausted script answers No.
    QList<bool> answers;
    QList<Shown> shown;
    std::function<void(const Shown &)> onShow;

    bool askYesNo(const QString &title, const QString &prompt) override
    {
        record({QStringLiteral("yesno"), title, prompt});
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void inform(const QString &title, const QString &prompt) override
    {
        record({QStringLiteral("inform"), title, prompt});
    }
    void warn(const QString &prompt) override { record({QStringLiteral("warn"), {}, prompt}); }

    QStringList titles() const
    {
        QStringList out;
        for (const Shown &s : shown)
            out << s.title;
        return out;
    }

private:
    void record(const Shown &s)
    {
        shown.append(s);
        if (onShow)
            onShow(s);
    }
};

class RecordingProgramEnd : public ProgramEnd
{
public:
    int calls = 0;
    std::function<void()> onEnd;
    void endNow() override
    {
        ++calls;
        if (onEnd)
            onEnd();
    }
};

// The operator's log, kept in memory.
class RecordingLog : public EventLog
{
public:
    QStringList lines;
    void record(const QString &event) override { lines << event; }
    // The lines that contain every one of the parts, in order of recording.
    QStringList matching(const QStringList &parts) const
    {
        QStringList found;
        for (const QString &line : lines) {
            bool all = true;
            for (const QString &part : parts)
                all = all && line.contains(part);
            if (all)
                found << line;
        }
        return found;
    }
};

// Records every start asked for and answers as scripted: started, unless told otherwise.
class RecordingLauncher : public Launcher
{
public:
    QStringList started;
    Platform::ProgramStart answer;
    Platform::ProgramStart startDetached(const QString &path) override
    {
        started << path;
        return answer;
    }
};
