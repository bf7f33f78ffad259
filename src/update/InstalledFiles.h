#pragma once

#include "update/FinalState.h"

#include <QList>
#include <QString>

// The files the counted updates installed, held against what their signed indices say: each
// path's last writer, its size and the BLAKE2b-256 of its bytes. Read on both cores.
namespace InstalledFiles {

// Where the file of entry stands under root, its names matched as the install matched them;
// empty when it is not there.
QString find(const QString &root, const ArchiveIndex::Entry &entry);

// The pieces (files only) whose file is missing or holds other bytes.
QList<FinalState::Piece> damaged(const QString &root, const QList<FinalState::Piece> &pieces);

} // namespace InstalledFiles
