#pragma once

#include "ServerCheck.h"
#include "ToolOutput.h"

#include <QList>

// Several addresses that should serve the same update server (a main server and its mirrors, or
// a CDN's several names): players are sent to any of them, so each must serve the same count,
// archives and signatures. One line per difference and a last line that sums them up.
namespace AddressComparison {

// The number of differences found; each is printed as a fault.
int compare(const QList<ServerCheck::Served> &served, const ToolOutput::Lines &out);

} // namespace AddressComparison
