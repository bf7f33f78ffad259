#pragma once

#include "KeyFiles.h"
#include "ToolOutput.h"
#include "util/Outcome.h"

#include <QString>

// resign: a published archive's signature replaced by one of the configured key, the archive
// never touched, so that a release signed with a wrong key is mended without a new number.
// The archive must still be what its old signature signed: a new signature never vouches for
// bytes nobody vouched for (a partial upload, a file changed in place).
class Resigner
{
public:
    Resigner(ToolOutput::Lines out, KeyFiles::PasswordSource password,
             ToolOutput::Progress progress);

    // oldPublicKeyPath: the .pub of the key the present signature was made with.
    Outcome run(const QString &serverFolder, qint64 index, const QString &secretKeyPath,
                const QString &oldPublicKeyPath, qint64 timestamp, bool newKey);

private:
    ToolOutput::Lines m_out;
    KeyFiles::PasswordSource m_password;
    ToolOutput::Progress m_progress;
};
