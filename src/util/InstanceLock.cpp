#include "util/InstanceLock.h"

#include "util/Platform.h"

#include <QDir>

InstanceLock::InstanceLock(const QString &folder)
{
    m_handle = Platform::holdExclusively(QDir(folder).filePath(fileName()), &m_heldElsewhere);
}

InstanceLock::~InstanceLock()
{
    Platform::releaseHold(m_handle);
}
