#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where a secret key's password comes from: a file (for scripts) or the terminal, unechoed.
namespace PasswordInput {

std::optional<QByteArray> fromFile(const QString &path, QString *why);
// Asks on the terminal; with confirm, asks twice and refuses a mismatch.
std::optional<QByteArray> fromTerminal(const QString &prompt, bool confirm, QString *why);

} // namespace PasswordInput
