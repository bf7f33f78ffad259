#include "net/BodyGuard.h"

#include "formats/Refusal.h"
#include "util/Platform.h"
#include "util/SpaceClaim.h"

namespace {

// Ticks per low-speed window: a trickle is caught within a window and a tick.
constexpr int kTicks = 6;

Outcome tooLarge()
{
    return Refusal::refused(Reason::TooLarge);
}

} // namespace

BodyGuard::BodyGuard(TransferLimits limits, QString folder, QObject *parent)
    : QObject(parent), m_limits(limits), m_folder(std::move(folder))
{
    m_tick.setInterval(std::max<qint64>(1, m_limits.lowSpeedWindow.count() / kTicks));
    connect(&m_tick, &QTimer::timeout, this, &BodyGuard::sample);
}

Outcome BodyGuard::checkSize(double total) const
{
    return (m_maxSize >= 0 && total > double(m_maxSize)) ? tooLarge() : Outcome::success();
}

Outcome BodyGuard::admit(qint64 received, double total)
{
    const Outcome sized = checkSize(std::max(double(received), total));
    if (!sized.ok() || total < 0)
        return sized;
    return checkSpace(received, qint64(total) - received);
}

Outcome BodyGuard::allowWrite(qint64 total, qint64 size)
{
    const Outcome sized = checkSize(double(total));
    if (!sized.ok() || total <= m_spaceUntil)
        return sized;
    return checkSpace(total - size, size);
}

// Looks at the free space again only after half of what was left has been used, so a download
// asks the system a few dozen times at most, however it arrives. An install claims its room
// before any download starts beside it and only ever gives it back, so that half stays safe.
Outcome BodyGuard::checkSpace(qint64 current, qint64 more)
{
    qint64 free = Platform::freeSpace(m_folder);
    if (free < 0)
        return Outcome::success(); // cannot tell: the write itself will say
    const auto usable = [this, &free] {
        return free - m_limits.reservedSpace - (m_claim ? m_claim->outstanding() : 0);
    };
    // Beside an install the download gives way; with none, what only later updates need goes
    // before this one is refused.
    if ((usable() < more || usable() <= 0) && m_claim && !m_claim->isClaimed()) {
        m_claim->makeRoom();
        free = Platform::freeSpace(m_folder);
    }
    if (usable() < more || usable() <= 0) {
        m_gaveWay = m_claim && m_claim->isClaimed();
        return m_gaveWay ? Refusal::gaveWay() : Refusal::noSpace();
    }
    m_spaceUntil = current + usable() / 2;
    return Outcome::success();
}

void BodyGuard::startWatch()
{
    m_samples = {m_arrived};
    m_tick.start();
}

void BodyGuard::arrived(qint64 bytes)
{
    m_arrived += bytes;
}

void BodyGuard::stopWatch()
{
    m_tick.stop();
}

void BodyGuard::sample()
{
    m_samples.append(m_arrived);
    if (m_samples.size() <= kTicks)
        return;
    m_samples.removeFirst();
    // The rate is an average over the window: bursts a few seconds apart do not hide a trickle.
    const qint64 least = m_limits.lowSpeedRate * m_limits.lowSpeedWindow.count() / 1000;
    if (m_arrived - m_samples.first() < least) {
        m_tick.stop();
        emit tooSlow();
    }
}
