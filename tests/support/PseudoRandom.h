#pragma once

#include <QByteArray>

// The same bytes on every run, with no structure a compressor or parser could lean on.
QByteArray pseudoRandom(int size);
