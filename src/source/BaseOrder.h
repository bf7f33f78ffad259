#pragma once

#include "source/SourceConfig.h"
#include "util/EventLog.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// The one fail-over rule of a run: every file is asked of the bases in the settings' order, those
// that gave way during the run last, in the order they gave way (a mirror that stalls would
// otherwise cost its wait on every file); the wait for a base is short while another could still
// answer; the operator's log names the base that served each file and why one gave way.
//
// Files fetched side by side share it: a base that gives way for one file goes last for every
// file that starts after, while a file already on its way keeps the order it started with.
class BaseOrder : public std::enable_shared_from_this<BaseOrder>
{
public:
    // One file's way through the bases.
    class Turns
    {
    public:
        // No base left to ask (none configured).
        bool isEmpty() const { return m_position >= m_order.size(); }
        int base() const { return m_order[m_position]; }
        // The base asked now, as the settings give it (ends in "/").
        const QString &address() const;
        // How long the base asked now may take before it gives way: short while another base
        // could answer; none (the usual limits) for the last.
        std::optional<std::chrono::milliseconds> wait() const;
        bool hasNext() const { return m_position + 1 < m_order.size(); }
        // The base asked now failed the file for why: it gives way to the next, which is then
        // the one asked (true). The last base gives way to nothing, and nothing is said (false).
        bool giveWay(const QString &why);
        // The base asked now served the file.
        void served() const;

    private:
        friend class BaseOrder;
        Turns(std::shared_ptr<BaseOrder> order, QString name, QList<int> bases);

        std::shared_ptr<BaseOrder> m_rule;
        QString m_name;
        QList<int> m_order;
        qsizetype m_position = 0;
    };

    // Built through std::make_shared: every file's turns keep the rule they began with alive.
    BaseOrder(SourceConfig config, std::chrono::milliseconds giveWayTimeout, EventLog &log);

    const SourceConfig &config() const { return m_config; }
    // The way for one file, from the order as it stands now.
    Turns turnsFor(const QString &name);

private:
    void gaveWay(int base);

    SourceConfig m_config;
    std::chrono::milliseconds m_giveWayTimeout;
    EventLog &m_log;
    QList<int> m_gaveWay;
};
