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
// file that starts after, while a file already on its way keeps the order it started with. An
// archive follows the same turns from the settings' order (inSettingsOrder).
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
        // The settings the bases come from (the key, the bound of an archive).
        const SourceConfig &config() const;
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
        Turns(std::shared_ptr<BaseOrder> order, QString name, QList<int> bases, bool shared);

        std::shared_ptr<BaseOrder> m_rule;
        QString m_name;
        QList<int> m_order;
        qsizetype m_position = 0;
        bool m_shared; // a base that gives way goes last for the files after
    };

    // Built through std::make_shared: every file's turns keep the rule they began with alive.
    BaseOrder(SourceConfig config, std::chrono::milliseconds giveWayTimeout, EventLog &log);

    const SourceConfig &config() const { return m_config; }
    // The way for one file, from the order as it stands now.
    Turns turnsFor(const QString &name);
    // The way for an archive: the bases in the settings' order, its own give-way kept to itself.
    // An archive is the large download the first base is there for; a small file a base lacked
    // or refused (an index an older server does not have) says little of its archives, and an
    // archive that stalls on a mirror should not move the small files away from it either.
    Turns inSettingsOrder(const QString &name);

private:
    void gaveWay(int base);

    SourceConfig m_config;
    std::chrono::milliseconds m_giveWayTimeout;
    EventLog &m_log;
    QList<int> m_gaveWay;
};
