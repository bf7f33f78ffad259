#pragma once

#include <QByteArray>
#include <QString>

// The single-byte code page that the game's files and the seed's texts use.
namespace Cp1252 {

QString decode(const QByteArray &bytes);
// Characters with no Windows-1252 form become '?', as the Windows conversion does.
QByteArray encode(const QString &text);
// The character for a code 0..255; a null QChar for codes that have none.
QChar charFor(int code);

} // namespace Cp1252
