/*
 * Takes the folder's lock on construction and gives it up on destruction.
 */
#include "util/InstanceLock.h"

#include "util/Platform.h"

#include <QDir>
#include <QFileInfo>

InstanceLock::InstanceLock(const QString &folder)
{
    const QString place = QDir(folder).filePath(fileName());
    m_handle = Platform::holdExclusively(place, &m_heldElsewhere);
    if (m_handle < 0 && !m_heldElsewhere) {
        // A link to a folder does not count as occupied, only a real folder.
        const QFileInfo standing(place);
        m_occupied = standing.isDir() && !standing.isSymLink();
    }
}

InstanceLock::~InstanceLock()
{
    Platform::releaseHold(m_handle);
}
