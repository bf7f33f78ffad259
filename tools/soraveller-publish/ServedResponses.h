#pragma once

#include "ServedFetch.h"
#include "net/DownloadResult.h"
#include "util/Outcome.h"

#include <QString>

#include <optional>

// What a server's answers for an archive and its signature tell before the archive is read, in
// the operator's words.
namespace ServedResponses {

// A status that says the file is not there at all.
bool isMissing(int status);
// Why a response is not the file: its status when the server gave one, else the transfer's word.
QString refusal(const Outcome &outcome, int status);
// The archive's download, held to signedSize when the signature gave one.
Outcome download(const DownloadResult &result, std::optional<qint64> signedSize);
// The signature fetched beside it, and the size it signs against the bytes served.
Outcome signature(const ServedFetch::Reply &reply, std::optional<qint64> signedSize, qint64 served);

} // namespace ServedResponses
