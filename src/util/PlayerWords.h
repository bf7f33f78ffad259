#pragma once

#include "util/Outcome.h"
#include "util/Platform.h"

#include <QString>

// Every text the player reads, in one place: the log pane's lines, the message boxes (each box's
// title and whole text one string here), the window's fixed captions and buttons. The program's
// own Spanish, as it has always stood: a changed word is changed here alone. A refusal is decided
// where it arises, as a Reason with its details; its sentence is written here.
namespace PlayerWords {

struct Box
{
    QString title;
    QString text;
};

// The program's name: the window's, and the warning box's title.
QString programTitle();

// The window: its first line, its fixed caption, the boxes' buttons.
QString startingProgram();
QString countCaption();
QString yesButton();
QString noButton();
QString okButton();

// The client could not be started: why, in the pane and the warning box, and what to do about
// it, in the box; folderLength is the game folder's path in characters, as the player sees it.
struct ClientNotStarted
{
    QString reason;
    QString remedy;
};
ClientNotStarted clientNotStarted(Platform::StartProblem problem, qsizetype folderLength);
// The pane's line for a problem the player is told in a box as well.
QString problemLine(const QString &reason);

// The check.
QString found(const QString &count);
Box upToDate();
Box pendingUpdates();
Box runClient();

// An update's lines, whatever way its bytes come.
QString startingDownloads();
QString downloading(const QString &number);
QString installing(const QString &number);
QString installed(const QString &number);
QString downloadFailed(const QString &number);
QString installFailed(const QString &number);
// The warning box of an archive that is not proven authentic, with the reason.
QString notAuthentic(const QString &reason);

// The sentence for a refusal, with what it names (see Reason) put in; empty for None.
QString reason(Reason reason, const QStringList &details);

// A repair.
QString verifyingFiles();
QString allFilesCorrect();
QString cannotVerifyWithoutIndex(const QString &number);
QString downloadingRepairs(qsizetype files);
QString repairing(qsizetype files);
QString repaired();
QString repairFailed();

} // namespace PlayerWords
