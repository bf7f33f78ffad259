#include "util/FileEventLog.h"

#include "util/Platform.h"

#include <QDateTime>
#include <QDir>
#include <QUrl>

namespace {

class DiscardingLog final : public EventLog
{
public:
    void record(const QString &) override {}
};

// Also the invisible ones a reader shows as nothing: a zero-width space or a byte order mark in
// a value would make two different values read alike.
bool breaksTheLine(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
           c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

} // namespace

QString EventLog::address(const QUrl &url)
{
    return QString::fromLatin1(url.adjusted(QUrl::RemoveUserInfo).toEncoded());
}

QString FileEventLog::escaped(const QString &event)
{
    QString out;
    out.reserve(event.size());
    for (const char32_t c : event.toUcs4()) {
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (breaksTheLine(c))
            out += QStringLiteral("\\u{%1}").arg(
                QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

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
    line += escaped(event);
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_file.size() + bytes.size() > m_maxBytes) {
        m_file.close();
        // Whatever stands at the rolled copy's place must not stop the roll-over, or the log
        // would grow without bound: a link or a file there goes, and past a folder the log
        // starts afresh.
        if (!Platform::replaceFile(m_path, m_rolledPath)) {
            Platform::clearOwnPlace(m_rolledPath);
            if (!Platform::replaceFile(m_path, m_rolledPath))
                Platform::clearOwnPlace(m_path);
        }
        if (!open())
            return;
    }
    // Handed to the kernel at once (the program ends without closing anything), never synced.
    m_file.write(bytes);
    m_file.flush();
}
