#pragma once

#include "formats/Minisign.h"

#include <QByteArray>
#include <QString>

// The updater's verdict on an archive's signature told to the operator: in English, with what it
// takes to act (both key ids when the keys differ, the name a signature was made for), and the
// player's own words quoted, since that is what players will see.
namespace VerdictWords {

// The cause alone, without the player's words.
QString cause(Minisign::Verdict verdict, const QString &publicKeyText,
              const QByteArray &signatureFile);

QString explain(Minisign::Verdict verdict, const QString &publicKeyText,
                const QByteArray &signatureFile);

} // namespace VerdictWords
