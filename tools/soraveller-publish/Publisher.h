#pragma once

#include "KeyFiles.h"
#include "ToolOutput.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The operator's side of the update server: key pairs, publishing the next numbered archive with
// its signature, and checking a whole server, as a folder or as a web server serves it, the way
// the updater will see it. Archives of any size go through in a few MiB of memory.
class Publisher
{
public:
    using PasswordSource = KeyFiles::PasswordSource;

    Publisher(ToolOutput::Lines out, PasswordSource password, ToolOutput::Progress progress = {});

    struct AddOptions
    {
        bool newKey = false; // a key other than the folder's is meant: players hold both
        QString sameAs;      // the published archive this one repeats on purpose
    };

    Outcome keygen(const QString &secretKeyPath, const QString &publicKeyPath, bool encrypt);
    // Copies the archive in as the next ACTUALIZACIONn.zip, signs it, and only then advances
    // Num.txt, so that a reader of Num.txt never sees a count whose files are not all there.
    // Every check that needs no key comes before the password is asked for; a folder whose
    // Num.txt and files disagree is refused, and no file that exists is ever replaced.
    // A key other than the one the folder's last signature names is refused unless newKey, and
    // an archive with the bytes of a published one unless sameAs names that one.
    Outcome add(const QString &serverFolder, const QString &archivePath,
                const QString &secretKeyPath, qint64 timestamp, const AddOptions &options);
    Outcome add(const QString &serverFolder, const QString &archivePath,
                const QString &secretKeyPath, qint64 timestamp);
    // Replaces the signature of the published archive at index with one by the secret key,
    // once the old signature, checked with oldPublicKeyPath, still covers the archive's bytes.
    // The archive is never touched: a release signed with a wrong key is mended in place.
    Outcome resign(const QString &serverFolder, qint64 index, const QString &secretKeyPath,
                   const QString &oldPublicKeyPath, qint64 timestamp, bool newKey = false);
    // Every published archive present, signed by the key for its own name, and acceptable.
    // location is a server folder, or an http or https address under which a web server serves
    // one: then every file is fetched as the updater fetches it, and publishedFolder, when given,
    // is compared with what is served.
    Outcome check(const QString &location, const QString &publicKeyPath,
                  const QString &publishedFolder = {});
    // Several addresses: each checked, then what they serve compared.
    Outcome check(const QStringList &locations, const QString &publicKeyPath,
                  const QString &publishedFolder = {});
    // The index of each archive published before indices were, beside it; see IndexCommand.
    Outcome index(const QString &serverFolder, const QString &secretKeyPath, qint64 timestamp);

    // How long a check of an address may take in all.
    void setCheckTimeLimit(qint64 seconds) { m_checkTimeLimit = seconds; }

    static bool isAddress(const QString &location);
    // A location that is no folder here but reads like a server's address without its scheme
    // ("127.0.0.1:8080/au/", "updates.example.org/au").
    static bool looksLikeAddress(const QString &location);

private:
    // What add can know before the key: the folder, its agreement with Num.txt, the archive.
    static Outcome preflight(const QString &serverFolder, const QString &archivePath,
                             qint64 *count);
    // Success unless the staged archive repeats a published one other than sameAs names.
    Outcome refuseRepeat(const QString &serverFolder, qint64 count, const QString &name,
                         const QByteArray &blake2b, const QString &sameAs) const;
    // The signature beside a published archive, then the count that admits it.
    Outcome admit(const QString &serverFolder, const QString &name, qint64 newCount,
                  const QByteArray &signature);

    ToolOutput::Lines m_out;
    PasswordSource m_password;
    ToolOutput::Progress m_progress;
    qint64 m_checkTimeLimit;
};
