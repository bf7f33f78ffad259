/*
 * Builds for each file a list of base indices and walks it, while the rule keeps the run's list of
 * bases that gave way. A walk copies its order when made, so a later change reaches only walks
 * made after it; a shared walk writes its own give-ways back. Each walk holds the rule through
 * shared_from_this, so a shared_ptr must already own the rule.
 */
#include "source/BaseOrder.h"

BaseOrder::BaseOrder(SourceConfig config, std::chrono::milliseconds giveWayTimeout, EventLog &log)
    : m_config(std::move(config)), m_giveWayTimeout(giveWayTimeout), m_log(log)
{
}

BaseOrder::Turns BaseOrder::turnsFor(const QString &name)
{
    QList<int> order;
    for (int i = 0; i < m_config.bases.size(); ++i)
        if (!m_gaveWay.contains(i))
            order.append(i);
    // With bases 0, 1, 2, and 1 then 0 having given way, the order is 2, 1, 0.
    return Turns(shared_from_this(), name, order + m_gaveWay, true);
}

BaseOrder::Turns BaseOrder::inSettingsOrder(const QString &name)
{
    QList<int> order;
    for (int i = 0; i < m_config.bases.size(); ++i)
        order.append(i);
    return Turns(shared_from_this(), name, order, false);
}

void BaseOrder::gaveWay(int base)
{
    // Removed first, so a base stands in the list once and a repeat moves it to the end.
    m_gaveWay.removeAll(base);
    m_gaveWay.append(base);
}

BaseOrder::Turns::Turns(std::shared_ptr<BaseOrder> order, QString name, QList<int> bases,
                        bool shared)
    : m_rule(std::move(order)), m_name(std::move(name)), m_order(std::move(bases)),
      m_shared(shared)
{
}

const SourceConfig &BaseOrder::Turns::config() const
{
    return m_rule->m_config;
}

const QString &BaseOrder::Turns::address() const
{
    return m_rule->m_config.bases[base()];
}

std::optional<std::chrono::milliseconds> BaseOrder::Turns::wait() const
{
    if (hasNext())
        return m_rule->m_giveWayTimeout;
    return std::nullopt;
}

bool BaseOrder::Turns::giveWay(const QString &why)
{
    if (!hasNext())
        return false;
    // Logged and noted before m_position moves, because base() names the next base afterwards.
    m_rule->m_config.logGaveWay(m_rule->m_log, m_name, base(), why);
    if (m_shared)
        m_rule->gaveWay(base());
    ++m_position;
    return true;
}

void BaseOrder::Turns::served() const
{
    m_rule->m_config.logServed(m_rule->m_log, m_name, base());
}
