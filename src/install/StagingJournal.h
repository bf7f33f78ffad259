#pragma once

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

// What an install has put on the disk that is not yet the game's, noted before it is made, so
// that a start after a killed run removes exactly that and never has to walk the game folder
// for it: the temporaries written and the folders made, and, once files are placed, the folders
// where a replaced file may stand renamed aside (Windows cannot remove a running program).
// One line an event, under INIT; a journal that cannot be written costs only a leftover.
class StagingJournal
{
public:
    explicit StagingJournal(QString root);

    static QString fileName();

    // Before a temporary or a folder is made: the next start removes it should the run die.
    void temporary(const QString &path);
    void folder(const QString &path);
    // The install is over: its temporaries and folders are settled, and the folders given are
    // the ones where a replaced file was set aside.
    void settled(const QStringList &asideFolders);

    // At a start: removes what the journal names (temporaries of their own form only, folders
    // only when empty, aside files only in the folders named), then the journal. Never follows
    // a link, never leaves the root. Returns how many files and folders went.
    static int recover(const QString &root);

private:
    void note(char kind, const QString &path);

    QString m_root;
    QString m_path;
    QFile m_file;
    QSet<QString> m_asideFolders;
    bool m_madeFolder = false; // the counter's folder was made for the journal
};
