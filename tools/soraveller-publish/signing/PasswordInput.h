#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QString>

// Where a secret key's password comes from: a file (for scripts) or the terminal, unechoed.
namespace PasswordInput {

Outcome fromFile(const QString &path, QByteArray *password);
// Asks on the terminal; with confirm, asks twice and refuses a mismatch.
Outcome fromTerminal(const QString &prompt, bool confirm, QByteArray *password);

} // namespace PasswordInput
