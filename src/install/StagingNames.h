#pragma once

#include <QString>

// The hidden name under which an install writes a file's new content, beside the file it will
// replace, so that the rename stays within one folder and one file system.
namespace StagingNames {

// The temporary beside finalPath.
QString temporaryFor(const QString &finalPath);
// Whether a file name has the form of such a temporary, whatever its case.
bool isTemporaryName(const QString &name);

} // namespace StagingNames
