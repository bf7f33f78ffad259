#pragma once

#include "formats/Minisign.h"

#include <QByteArray>
#include <QString>

// The publisher's keys a run trusts, as the update source hands them to whatever checks a signed
// file: nothing else reads the key from the settings.
class TrustedKeys
{
public:
    // One key's base64 line, or several apart by spaces, any one of which verifies.
    explicit TrustedKeys(QString keys) : m_keys(std::move(keys)) {}

    Minisign::Verdict verifyArchive(const QString &archivePath, const QByteArray &signatureFile,
                                    const QString &expectedName,
                                    const QByteArray &knownBlake2b = {}) const
    {
        return Minisign::verifyArchive(m_keys, archivePath, signatureFile, expectedName,
                                       knownBlake2b);
    }
    Minisign::Verdict verifyBytes(const QByteArray &signatureFile, const QByteArray &content,
                                  const QString &expectedName) const
    {
        return Minisign::verifyBytes(m_keys.toUtf8(), signatureFile, content, expectedName);
    }
    // For the operator's log: which key signed, and which ones are trusted.
    QString keyIdsApart(const QByteArray &signatureFile) const
    {
        return Minisign::keyIdsApart(m_keys, signatureFile);
    }

private:
    QString m_keys;
};
