#pragma once

#include <QString>

// One updater per game folder: a second one started while the first runs would write into the
// same download and report it altered. The first to start holds soraveller.lock in the folder
// until it ends (however it ends); a later one finds it held and must end at once. In a folder
// where the file cannot be made there is nothing to hold, and no updater could write there
// either: the run goes on, and fails where it would have failed.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    static QString fileName() { return QStringLiteral("soraveller.lock"); }

    // Whether this process holds the folder.
    bool held() const { return m_handle >= 0; }
    // Whether another updater holds it: this one must end.
    bool heldElsewhere() const { return m_heldElsewhere; }
    // Whether a folder that is not empty stands at the lock's place: no updater can hold the
    // folder then, and two could run side by side, so this one must end too.
    bool occupied() const { return m_occupied; }

private:
    bool m_heldElsewhere = false;
    bool m_occupied = false;
    int m_handle = -1;
};
