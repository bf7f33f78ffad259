#pragma once

#include <QByteArray>

// The same bytes on every run, with no structure a compressor or parser could lean on.
// seed picks another sequence of the same kind, for a second body that must differ.
QByteArray pseudoRandom(int size, char seed = 0);
