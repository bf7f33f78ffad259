#pragma once

#include <QByteArray>
#include <QString>

// The DOS code page in which ZIP archives made on Windows store names that are not flagged as
// UTF-8.
namespace Cp437 {

QString decode(const QByteArray &bytes);

} // namespace Cp437
