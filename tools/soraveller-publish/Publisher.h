#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The operator's side of the update server: key pairs, publishing the next numbered archive with
// its signature, and checking a whole server, as a folder or as a web server serves it, the way
// the updater will see it. Archives of any size go through in a few MiB of memory.
class Publisher
{
public:
    using Output = std::function<void(const QString &)>;
    // Asked only when a secret key turns out to be encrypted (or, with confirm, for a new key).
    using PasswordSource = std::function<std::optional<QByteArray>(bool confirm, QString *why)>;
    // Long work as it goes: what it is, bytes done, bytes in all (0 when not known).
    using Progress = std::function<void(const QString &what, qint64 done, qint64 total)>;

    Publisher(Output out, PasswordSource password, Progress progress = {});

    Outcome keygen(const QString &secretKeyPath, const QString &publicKeyPath, bool encrypt);
    // Copies the archive in as the next ACTUALIZACIONn.zip, signs it, and only then advances
    // Num.txt, so that a reader of Num.txt never sees a count whose files are not all there.
    Outcome add(const QString &serverFolder, const QString &archivePath,
                const QString &secretKeyPath, qint64 timestamp);
    // Every published archive present, signed by the key for its own name, and acceptable.
    // location is a server folder, or an http or https address under which a web server serves
    // one: then every file is fetched as the updater fetches it, and publishedFolder, when given,
    // is compared with what is served.
    Outcome check(const QString &location, const QString &publicKeyPath,
                  const QString &publishedFolder = {});

    // The count Num.txt holds: plain digits (a trailing line end allowed); nothing otherwise.
    static std::optional<qint64> readCount(const QString &serverFolder, QString *why);
    static std::optional<qint64> parseCount(QByteArray text, QString *why);
    static bool isAddress(const QString &location);

private:
    Outcome checkFolder(const QString &serverFolder, const QByteArray &publicKeyText);
    void report(const QString &what, qint64 done, qint64 total) const;

    Output m_out;
    PasswordSource m_password;
    Progress m_progress;
};
