#include "util/FileEventLog.h"

#include "util/Platform.h"

#include <QDateTime>
#include <QDir>

namespace {

class DiscardingLog final : public EventLog
{
public:
    void record(const QString &) override {}
};

} // namespace

EventLog &EventLog::discard()
{
    static DiscardingLog none;
    return none;
}

FileEventLog::FileEventLog(const QString &folder, qint64 maxBytes)
    : m_path(QDir(folder).filePath(fileName())), m_rolledPath(QDir(folder).filePath(rolledName())),
      m_maxBytes(maxBytes)
{
}

bool FileEventLog::open()
{
    if (m_file.isOpen())
        return true;
    if (m_broken)
        return false;
    m_broken = !Platform::openOwnFile(m_file, m_path, Platform::OwnFileAccess::AppendOrCreate);
    return !m_broken;
}

void FileEventLog::record(const QString &event)
{
    if (!open())
        return;
    QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    line += u' ';
    line += event;
    line.replace(u'\n', u' ');
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_file.size() + bytes.size() > m_maxBytes) {
        m_file.close();
        Platform::replaceFile(m_path, m_rolledPath);
        if (!open())
            return;
    }
    // Handed to the kernel at once (the program ends without closing anything), never synced.
    m_file.write(bytes);
    m_file.flush();
}
