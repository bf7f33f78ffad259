#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The operator's side of the update server: key pairs, publishing the next numbered archive with
// its signature, and checking a whole server folder as the updater will see it.
class Publisher
{
public:
    using Output = std::function<void(const QString &)>;
    // Asked only when a secret key turns out to be encrypted (or, with confirm, for a new key).
    using PasswordSource = std::function<std::optional<QByteArray>(bool confirm, QString *why)>;

    Publisher(Output out, PasswordSource password);

    Outcome keygen(const QString &secretKeyPath, const QString &publicKeyPath, bool encrypt);
    // Copies the archive in as the next ACTUALIZACIONn.zip, signs it, and only then advances
    // Num.txt, so that a reader of Num.txt never sees a count whose files are not all there.
    Outcome add(const QString &serverFolder, const QString &archivePath,
                const QString &secretKeyPath, qint64 timestamp);
    // Every published archive present, signed by the key for its own name, and acceptable.
    Outcome check(const QString &serverFolder, const QString &publicKeyPath);

    // The count Num.txt holds: plain digits (a trailing line end allowed); nothing otherwise.
    static std::optional<qint64> readCount(const QString &serverFolder, QString *why);

private:
    Output m_out;
    PasswordSource m_password;
};
