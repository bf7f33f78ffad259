#pragma once

#include "ToolOutput.h"
#include "signing/MinisignSigner.h"
#include "util/Outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The key files the operator names, read the way every command reads them, and the trusted
// comment every signature of the tool carries.
namespace KeyFiles {

// Asked only when a secret key turns out to be encrypted (or, with confirm, for a new key).
using PasswordSource = std::function<Outcome(bool confirm, QByteArray *password)>;

// The first MiB of a small file (a key, a password).
Outcome read(const QString &path, QByteArray *bytes);
// A public key file's text, refused when it holds no minisign public key.
Outcome readPublic(const QString &path, QByteArray *text);
// The keys of several public key files as one setting, as updater.ini lists them: the base64
// lines apart by a space. Each file is refused when it holds no minisign public key.
Outcome readPublicKeys(const QStringList &paths, QByteArray *text);
// The secret key at path, opened with its password when it has one.
Outcome openSecret(const QString &path, const PasswordSource &password,
                   const ToolOutput::Progress &progress, std::optional<MinisignSigner> *signer);
// "timestamp:T<TAB>file:NAME<TAB>size:N<TAB>hashed": the exact size lets the updater hold the
// download to it before a byte too many is written; stock minisign verifies it all the same.
QByteArray signedComment(const QString &name, qint64 bytes, qint64 timestamp);

} // namespace KeyFiles
