#pragma once

#include <QByteArray>
#include <QString>

class ServedFetch;
class QUrl;

// What check says of an archive's index: none (the archive is fetched whole, as before indices
// were published), one that verifies against the archive, or why it does not.
namespace IndexCheck {

enum class State { Absent, Good, Bad };

struct Verdict
{
    State state = State::Absent;
    QString why;     // for a bad index
    QByteArray text; // of a good one: the bytes that verified
};

// The index beside the archive at archivePath in a server folder: its signature checked with
// the publisher's key for its own name, then the index against the archive.
Verdict inFolder(const QString &publicKeyText, const QString &archivePath,
                 const QString &archiveName);
// The index served beside the archive served at archiveUrl, against that archive as downloaded
// to archivePath; its signature checked as in a folder.
Verdict served(ServedFetch &fetch, const QUrl &archiveUrl, const QString &publicKeyText,
               const QString &archivePath, const QString &archiveName);

// What follows the "ok" of an archive whose index is as given.
QString note(const Verdict &verdict);

} // namespace IndexCheck
