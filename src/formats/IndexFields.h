#pragma once

#include <QByteArray>

#include <optional>

// The fields of an index's lines, each read in the one spelling it is written in: decimal
// numbers without sign or leading zero, lower-case hex of a fixed length, octal modes, names
// percent-encoded but for "/". A reading that would accept a second spelling would let what was
// signed and what is read differ where the signature does not see it.
namespace IndexFields {

// A whole number in [0, most].
std::optional<qint64> decimal(const QByteArray &field, qint64 most);
// Exactly bytes bytes, as 2 * bytes lower-case hex digits.
std::optional<QByteArray> hex(const QByteArray &field, int bytes);
// Unix permission bits in octal, or "-" for none (noMode).
std::optional<int> mode(const QByteArray &field, int noMode);
// A stored name's bytes, never empty.
std::optional<QByteArray> name(const QByteArray &field);

QByteArray modeText(int mode, int noMode);
QByteArray nameText(const QByteArray &name);

} // namespace IndexFields
