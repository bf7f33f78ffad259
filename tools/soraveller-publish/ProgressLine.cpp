/*
 * Draws and wipes a progress line through a sink, with a clock passed in. show and announce
 * remember when they last drew; clear and print use that to wipe only what is on screen, so other
 * output has to go through print or come after clear.
 */
#include "ProgressLine.h"

#include <chrono>

namespace {

// Below this the work is over before a line would help; above it the redraws would only cost.
constexpr qint64 kGraceMs = 1000;
constexpr qint64 kRedrawMs = 200;

// Carriage return, then the ANSI sequence that erases to the end of the line.
const QByteArray kWipe = QByteArrayLiteral("\r\033[K");

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

QString rate(double bytesPerSecond)
{
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return QString::number(bytesPerSecond / (1024.0 * 1024.0), 'f', 1) +
               QStringLiteral(" MiB/s");
    return QString::number(bytesPerSecond / 1024.0, 'f', 0) + QStringLiteral(" KiB/s");
}

} // namespace

ProgressLine::ProgressLine(bool terminal, Sink sink, int width, Clock clock)
    : m_terminal(terminal), m_sink(std::move(sink)), m_width(width), m_clock(std::move(clock))
{
}

qint64 ProgressLine::steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString ProgressLine::describe(const QString &what, qint64 done, qint64 total,
                               double bytesPerSecond)
{
    const QString amount =
        total > 0 ? QStringLiteral("%1 of %2 MiB").arg(mebibytes(done), mebibytes(total))
                  : QStringLiteral("%1 MiB").arg(mebibytes(done));
    return QStringLiteral("%1: %2, %3").arg(what, amount, rate(bytesPerSecond));
}

void ProgressLine::show(const QString &what, qint64 done, qint64 total)
{
    if (!m_terminal)
        return;
    const qint64 now = m_clock();
    if (what != m_what) {
        m_what = what;
        m_started = now;
    }
    const qint64 elapsed = now - m_started;
    // The grace also keeps the division below from meeting an elapsed time of zero.
    if (elapsed < kGraceMs || (m_drawn >= 0 && now - m_drawn < kRedrawMs))
        return;
    QString text = describe(what, done, total, double(done) * 1000.0 / double(elapsed));
    // One column stays free, 79 characters at a width of 80, because a full line can make the
    // terminal wrap.
    if (m_width > 1 && text.size() > m_width - 1)
        text.truncate(m_width - 1);
    m_sink(kWipe + text.toLocal8Bit());
    m_drawn = now;
}

void ProgressLine::announce(const QString &what)
{
    if (!m_terminal)
        return;
    // A later show under the same name counts its grace and rate from here.
    m_what = what;
    m_started = m_clock();
    m_sink(kWipe + what.toLocal8Bit());
    m_drawn = m_started;
}

void ProgressLine::clear()
{
    // Off a terminal m_drawn stays negative, so no control sequence reaches a log.
    if (m_drawn >= 0)
        m_sink(kWipe);
    m_drawn = -1;
}

void ProgressLine::print(const QString &line)
{
    clear();
    m_sink(line.toLocal8Bit() + '\n');
}
