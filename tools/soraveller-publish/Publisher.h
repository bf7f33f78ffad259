#pragma once

#include "KeyFiles.h"
#include "ShippedSettings.h"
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
        bool yes = false;    // publish despite a warning: what add would otherwise stop at
        QStringList remove = {}; // files of the game folder the update removes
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
    // Several public keys: a signature by any of them verifies, as for players whose updater.ini
    // lists them all.
    Outcome check(const QString &location, const QString &publicKeyPath,
                  const QString &publishedFolder = {});
    Outcome check(const QString &location, const QStringList &publicKeyPaths,
                  const QString &publishedFolder = {});
    // Several addresses: each checked, then what they serve compared.
    Outcome check(const QStringList &locations, const QStringList &publicKeyPaths,
                  const QString &publishedFolder = {});
    // The index of each archive published before indices were, beside it, and every index
    // signed again with the secret key: see IndexCommand. acceptedKeyPaths: the .pub files of
    // other keys whose archives are indexed too (the folder's old key after a change).
    Outcome index(const QString &serverFolder, const QString &secretKeyPath, qint64 timestamp,
                  const QStringList &acceptedKeyPaths = {});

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
    // Success when a folder without Num.txt holds nothing but an interrupted add's leftovers.
    static Outcome refuseStrangeFolder(const QString &serverFolder);
    // Success unless the staged archive repeats a published one other than sameAs names.
    Outcome refuseRepeat(const QString &serverFolder, qint64 count, const QString &name,
                         const QByteArray &blake2b, const QString &sameAs) const;
    // Success unless the staged archive cannot be placed after the published updates: a name
    // that is a file in one and a folder in the other, which every player would stop at.
    static Outcome refuseClash(const QString &serverFolder, qint64 count,
                               const QString &archivePath);
    // Success unless every entry of the staged archive lies under one top folder that no earlier
    // update has (a patch zipped one level too high), or yes.
    Outcome refuseTooHigh(const QString &serverFolder, qint64 count, const QString &archivePath,
                          bool yes) const;
    // Success unless a new key reaches no player: no updater.ini published so far lists it, or
    // yes (players got it another way).
    static Outcome refuseUnreachableKey(const QString &serverFolder, qint64 count,
                                        const QByteArray &keyId, bool yes);
    // Success unless an updater.ini the staged archive ships would cut players off: no server, a
    // base that is not http(s), or (unless newKey) no folder's key. shipped then tells the rest.
    static Outcome judgeShipped(const QString &serverFolder, const QString &archivePath,
                                const QString &staged, bool newKey, ShippedSettings *shipped);
    // The signature beside a published archive, then the count that admits it.
    Outcome admit(const QString &serverFolder, const QString &name, qint64 newCount,
                  const QByteArray &signature);

    ToolOutput::Lines m_out;
    PasswordSource m_password;
    ToolOutput::Progress m_progress;
    qint64 m_checkTimeLimit;
};
